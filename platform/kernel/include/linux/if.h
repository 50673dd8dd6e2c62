/*
 * Interface flags: the system's UAPI header (IFF_LOOPBACK, IFNAMSIZ, ...). struct ifreq is the kernel's own,
 * whose data pointer is a user-space pointer (the installed UAPI header has lost that mark).
 */
#ifndef _KERNEL_LINUX_IF_H
#define _KERNEL_LINUX_IF_H

#include <linux/types.h>
#include <linux/socket.h>
/* The UAPI header asks for the C library's sys/socket.h, which a kernel has not: struct sockaddr is ours. */
#ifndef _SYS_SOCKET_H
#define _SYS_SOCKET_H
#endif
#define ifreq uapi_ifreq
#include_next <linux/if.h>
#undef ifreq

struct ifreq {
	union {
		char ifrn_name[IFNAMSIZ];
	} ifr_ifrn;
	union {
		int ifru_ivalue;
		void __user *ifru_data;
	} ifr_ifru;
};

#endif
