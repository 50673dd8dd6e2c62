/* Interface flags and struct ifreq: the system's UAPI header (IFF_LOOPBACK, IFNAMSIZ, ...). */
#ifndef _KERNEL_LINUX_IF_H
#define _KERNEL_LINUX_IF_H

#include <linux/types.h>
#include <linux/socket.h>
/* The UAPI header asks for the C library's sys/socket.h, which a kernel has not: struct sockaddr is ours. */
#ifndef _SYS_SOCKET_H
#define _SYS_SOCKET_H
#endif
#include_next <linux/if.h>

#endif
