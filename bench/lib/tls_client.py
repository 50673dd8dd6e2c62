"""TLS client connections for the benchmarks: HTTP/1.1 and HTTP/2 over asyncio, one request at a time per
connection, enough to hold many connections and to time requests on them.

HTTP/2 here is the least a real client does: the preface and an empty SETTINGS frame, SETTINGS and PING
acknowledged, flow-control windows given back, request heads encoded as HPACK literals without indexing.
Answers are not decoded beyond telling a 200 (the static table's entry) from anything else.
"""
import asyncio
import resource
import ssl
import struct
import sys

HOST = "127.0.0.1"

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, ACK, END_HEADERS, PADDED, PRIORITY = 0x1, 0x1, 0x4, 0x8, 0x20
# HPACK static table indices of the names a request uses, and of the entry ":status: 200".
NAME_INDEX = {":authority": 1, ":method": 2, ":path": 4, ":scheme": 6, "authorization": 23,
              "content-length": 28, "content-type": 31}
STATUS_200 = 8


class ConnectionClosed(Exception):
    """The server closed the connection before answering: the request may be sent again elsewhere."""


class ProtocolError(Exception):
    pass


def raise_open_files_limit(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 256
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE,
                           (wanted if hard == resource.RLIM_INFINITY else min(wanted, hard), hard))


def tls_context(protocol):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2" if protocol == "h2" else "http/1.1"])
    return context


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes((kind, flags)) + struct.pack(">I", stream) + payload


def hpack_integer(value, prefix_bits, flags=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes((flags | value,))
    out = [flags | limit]
    value -= limit
    while value >= 128:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_integer_at(block, position, prefix_bits):
    """The integer starting at block[position] and the position after it."""
    limit = (1 << prefix_bits) - 1
    value = block[position] & limit
    position += 1
    if value < limit:
        return value, position
    shift = 0
    while True:
        byte = block[position]
        position += 1
        value += (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, position


def hpack_literal(name, value):
    """A header field as a literal without indexing, without Huffman coding."""
    value = value.encode()
    index = NAME_INDEX.get(name)
    head = hpack_integer(index, 4) if index else b"\0" + hpack_integer(len(name), 7) + name.encode()
    return head + hpack_integer(len(value), 7) + value


def first_field_is_status_200(block):
    position = 0
    while position < len(block) and block[position] & 0xE0 == 0x20:  # dynamic table size updates
        _, position = hpack_integer_at(block, position, 5)
    return position < len(block) and block[position] == 0x80 | STATUS_200


class Connection:
    """One TLS connection speaking HTTP/1.1 or HTTP/2; one request at a time."""

    def __init__(self, reader, writer, protocol, port):
        self.reader, self.writer, self.protocol = reader, writer, protocol
        self.authority = f"{HOST}:{port}"
        self.next_stream = 1
        self.open = True

    @classmethod
    async def open_to(cls, port, protocol, context):
        reader, writer = await asyncio.open_connection(HOST, port, ssl=context, server_hostname="localhost")
        negotiated = writer.get_extra_info("ssl_object").selected_alpn_protocol()
        if protocol == "h2" and negotiated != "h2":
            writer.close()
            raise ProtocolError(f"the server did not choose h2 (ALPN: {negotiated})")
        connection = cls(reader, writer, protocol, port)
        if protocol == "h2":
            writer.write(PREFACE + frame(SETTINGS, 0, 0))
            await writer.drain()
        return connection

    def close(self):
        self.open = False
        self.writer.close()

    async def request(self, method, path, headers=(), body=b""):
        """Returns (status, body); over HTTP/2 the status is 200 or None (anything else)."""
        try:
            if self.protocol == "h2":
                return await self._request_h2(method, path, headers, body)
            return await self._request_h1(method, path, headers, body)
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError) as error:
            self.open = False
            raise ConnectionClosed(str(error) or type(error).__name__) from None

    async def _request_h1(self, method, path, headers, body):
        head = [f"{method} {path} HTTP/1.1", f"host: {self.authority}"]
        head += [f"{name}: {value}" for name, value in headers]
        if body or method in ("POST", "PUT"):
            head.append(f"content-length: {len(body)}")
        self.writer.write(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        await self.writer.drain()
        lines = (await self.reader.readuntil(b"\r\n\r\n")).decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ", 2)[1])
        fields = {}
        for line in lines[1:]:
            if line:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
        if fields.get("transfer-encoding", "").lower() == "chunked":
            answer = b""
            while size := int((await self.reader.readuntil(b"\r\n")).split(b";")[0], 16):
                answer += (await self.reader.readexactly(size + 2))[:-2]
            await self.reader.readuntil(b"\r\n")
        else:
            answer = await self.reader.readexactly(int(fields.get("content-length", "0")))
        if fields.get("connection", "").lower() == "close":
            self.close()
        return status, answer

    async def _request_h2(self, method, path, headers, body):
        stream = self.next_stream
        self.next_stream += 2
        fields = [(":method", method), (":scheme", "https"), (":path", path), (":authority", self.authority)]
        fields += list(headers)
        if body:
            fields.append(("content-length", str(len(body))))
        block = b"".join(hpack_literal(name, value) for name, value in fields)
        self.writer.write(frame(HEADERS, END_HEADERS | (0 if body else END_STREAM), stream, block) +
                          (frame(DATA, END_STREAM, stream, body) if body else b""))
        await self.writer.drain()
        status, answer = None, b""
        while True:
            kind, flags, on, payload = await self._read_frame()
            if on != stream:
                continue
            if kind == RST_STREAM:
                raise ProtocolError(f"stream reset with code {struct.unpack('>I', payload)[0]}")
            if kind in (HEADERS, DATA) and flags & PADDED:
                payload = payload[1:len(payload) - payload[0]]
            if kind == HEADERS and status is None:
                status = 200 if first_field_is_status_200(payload[5:] if flags & PRIORITY else payload) else 0
            elif kind == DATA:
                answer += payload
            if kind in (HEADERS, DATA) and flags & END_STREAM:
                return (status or None), answer

    async def _read_frame(self):
        """The next frame, after answering what the connection itself asks (SETTINGS, PING, windows)."""
        head = await self.reader.readexactly(9)
        length = int.from_bytes(head[:3], "big")
        kind, flags = head[3], head[4]
        stream = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
        payload = await self.reader.readexactly(length)
        if kind == SETTINGS and not flags & ACK:
            self.writer.write(frame(SETTINGS, ACK, 0))
        elif kind == PING and not flags & ACK:
            self.writer.write(frame(PING, ACK, 0, payload))
        elif kind == GOAWAY:
            self.open = False
            if int.from_bytes(payload[:4], "big") & 0x7FFFFFFF < self.next_stream - 2:
                raise ConnectionClosed("GOAWAY before the request was taken")
        elif kind == DATA and length:
            increment = struct.pack(">I", length)
            self.writer.write(frame(WINDOW_UPDATE, 0, 0, increment) + frame(WINDOW_UPDATE, 0, stream, increment))
        return kind, flags, stream, payload


async def open_many(port, protocols, path=None, parallel=64):
    """Opens one connection per entry of protocols ("h1" or "h2"); each fetches path once when given.
    Returns the connections and the texts of the failures."""
    contexts = {protocol: tls_context(protocol) for protocol in set(protocols)}
    gate = asyncio.Semaphore(parallel)

    async def one(protocol):
        async with gate:
            connection = await Connection.open_to(port, protocol, contexts[protocol])
            if path:
                status, _ = await connection.request("GET", path)
                if status != 200:
                    connection.close()
                    raise ProtocolError(f"GET {path} answered {status}")
            return connection

    results = await asyncio.gather(*(one(protocol) for protocol in protocols), return_exceptions=True)
    connections = [result for result in results if isinstance(result, Connection)]
    failures = [f"{type(result).__name__}: {result}" for result in results if not isinstance(result, Connection)]
    return connections, failures


async def read_line():
    return await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)


async def close_all(connections):
    for connection in connections:
        connection.close()
    await asyncio.sleep(0.5)  # lets the close alerts and FINs go out
