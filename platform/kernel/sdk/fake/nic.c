/*
 * The fake packet driver's transmit side: packets come from the host's heap, a sent packet is recorded
 * (its frame, flags and transmit tag) and held until the driver completes it, as it does when the frame
 * has left: when the test says so, while someone sleeps in wait_event, or at the latest when the test
 * case ends. The completion calls the sender's callback: one of a module unloaded by then is a fault (the
 * kernel would jump into freed text). Every packet must be freed exactly once.
 */
#include <stdlib.h>
#include <string.h>

#include <drv/nic/nic.h>

#include "kh.h"
#include "kh_internal.h"
#include "sdk_fake.h"

#define A(x) ((long long)(x))
#define MAX_PACKETS 256

struct held_packet {
	drv_nic_pkt_t *packet;
	uint32 unit;
	drv_nic_tx_cb_f callback;
	void *cookie;
};

static drv_nic_pkt_t *live[MAX_PACKETS];
static size_t live_count;
static struct held_packet held[MAX_PACKETS];
static size_t held_count;
static struct sdk_fake_sent_packet sent[MAX_PACKETS];
static size_t sent_count;
static unsigned int bad_frees;
/* sleeps of a waiter the held frames stay held through */
static unsigned int hold_sleeps;

static long live_index(const drv_nic_pkt_t *packet)
{
	size_t i;

	for (i = 0; i < live_count; i++)
		if (live[i] == packet)
			return (long)i;
	return -1;
}

int32 drv_nic_pkt_alloc(uint32 unit, int32 size, uint32 flags, drv_nic_pkt_t **ppPacket)
{
	int32 ret = sdk_fake_record("drv_nic_pkt_alloc", 3, A(unit), A(size), A(flags));
	drv_nic_pkt_t *packet;

	if (ret != RT_ERR_OK)
		return ret;
	if (size <= 0 || live_count == MAX_PACKETS)
		return RT_ERR_INPUT;
	packet = calloc(1, sizeof(*packet) + (size_t)size);
	if (!packet)
		abort();
	packet->head = (uint8 *)(packet + 1);
	packet->data = packet->head;
	packet->tail = packet->head;
	packet->end = packet->head + size;
	/* what a reused buffer may carry: the sender must set or clear each flag it relies on */
	packet->flags = NIC_PKT_FLAG_INCLUDES_FCS;
	live[live_count++] = packet;
	*ppPacket = packet;
	return RT_ERR_OK;
}

int32 drv_nic_pkt_free(uint32 unit, drv_nic_pkt_t *pPacket)
{
	int32 ret = sdk_fake_record("drv_nic_pkt_free", 1, A(unit));
	long i = live_index(pPacket);

	if (i < 0) {
		bad_frees++;
		return RT_ERR_INPUT;
	}
	live[i] = live[--live_count];
	free(pPacket);
	return ret;
}

int32 drv_nic_pkt_tx(uint32 unit, drv_nic_pkt_t *pPacket, drv_nic_tx_cb_f fTx_cb, void *pCookie)
{
	int32 ret = sdk_fake_record("drv_nic_pkt_tx", 2, A(unit), A(pPacket ? pPacket->length : 0));
	struct sdk_fake_sent_packet *record;
	size_t length;

	if (ret != RT_ERR_OK)
		return ret;
	if (live_index(pPacket) < 0 || held_count == MAX_PACKETS || sent_count == MAX_PACKETS)
		return RT_ERR_INPUT;
	record = &sent[sent_count++];
	length = (size_t)(pPacket->tail - pPacket->data);
	record->length = pPacket->length;
	record->frame_length = length < sizeof(record->frame) ? length : sizeof(record->frame);
	memcpy(record->frame, pPacket->data, record->frame_length);
	record->flags = pPacket->flags;
	memcpy(record->tx_tag, pPacket->tx_tag, NIC_TX_TAG_LEN);
	held[held_count].packet = pPacket;
	held[held_count].unit = unit;
	held[held_count].callback = fTx_cb;
	held[held_count].cookie = pCookie;
	held_count++;
	return RT_ERR_OK;
}

size_t sdk_fake_nic_sent_count(void)
{
	return sent_count;
}

const struct sdk_fake_sent_packet *sdk_fake_nic_sent_at(size_t i)
{
	return i < sent_count ? &sent[i] : NULL;
}

size_t sdk_fake_nic_live_packets(void)
{
	return live_count;
}

void sdk_fake_nic_complete_tx(void)
{
	struct held_packet done[MAX_PACKETS];
	size_t count = held_count, i;

	memcpy(done, held, sizeof(held[0]) * count);
	held_count = 0;
	for (i = 0; i < count; i++) {
		if (!done[i].callback)
			continue;
		if (!kh_module_loaded()) {
			kh_fault("packet driver: a transmit completion calls back into an unloaded module");
			continue;
		}
		done[i].callback(done[i].unit, done[i].packet, done[i].cookie);
	}
}

void sdk_fake_nic_hold_through(unsigned int sleeps)
{
	hold_sleeps = sleeps;
}

static bool nic_complete_later(void)
{
	bool any = held_count > 0;

	if (any && hold_sleeps) {
		hold_sleeps--;
		return false;
	}
	sdk_fake_nic_complete_tx();
	return any;
}

KH_LATER(sdk_nic, nic_complete_later)

static void nic_reset(void)
{
	size_t i;

	for (i = 0; i < live_count; i++)
		free(live[i]);
	live_count = 0;
	held_count = 0;
	sent_count = 0;
	bad_frees = 0;
	hold_sleeps = 0;
}

static void nic_leaks(char *buf, size_t size)
{
	/* the driver is done with every frame by now */
	sdk_fake_nic_complete_tx();
	if (live_count)
		kh_leak_append(buf, size, "nic packet: %zu not freed\n", live_count);
	if (bad_frees)
		kh_leak_append(buf, size, "nic packet: %u freed twice or never allocated\n", bad_frees);
}

KH_PART(sdk_nic, nic_reset, nic_leaks)
