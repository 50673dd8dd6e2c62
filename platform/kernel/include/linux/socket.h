#ifndef _KERNEL_LINUX_SOCKET_H
#define _KERNEL_LINUX_SOCKET_H

#include_next <linux/socket.h>

struct sockaddr {
	__kernel_sa_family_t sa_family;
	char sa_data[14];
};

#endif
