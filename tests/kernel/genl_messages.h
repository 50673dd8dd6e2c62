/*
 * Generic netlink messages for the dsaport tests, built with libmnl in a translation unit of their own
 * (libmnl is user-space C and cannot share one with the kernel's headers).
 */
#ifndef GENL_MESSAGES_H
#define GENL_MESSAGES_H

#include <stddef.h>

/* An attribute: a 4-byte value, or len raw bytes when raw is set. */
struct genl_msg_attr {
	int type;
	unsigned int value;
	const void *raw;
	unsigned int len;
};

/* Builds the message into buf (at least 512 bytes) and returns its length. */
size_t genl_msg_build(void *buf, unsigned short family, unsigned char cmd, unsigned char version,
		      unsigned int seq, unsigned int pid, unsigned short flags, const struct genl_msg_attr *attrs,
		      size_t n);

#endif
