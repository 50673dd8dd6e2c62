/*
 * Debian packages no libmnl for big-endian MIPS: the big-endian test build takes the four libmnl calls
 * that the tests' message builder makes from here, with libmnl's documented behaviour. The host build
 * uses the real library.
 */
#ifndef MIPS_LIBMNL_SUBSET_H
#define MIPS_LIBMNL_SUBSET_H

#include <stddef.h>
#include <stdint.h>
#include <linux/netlink.h>

#define MNL_ALIGNTO		4
#define MNL_ALIGN(len)		(((len) + MNL_ALIGNTO - 1) & ~(MNL_ALIGNTO - 1))
#define MNL_NLMSG_HDRLEN	MNL_ALIGN(sizeof(struct nlmsghdr))

struct nlmsghdr *mnl_nlmsg_put_header(void *buf);
void *mnl_nlmsg_put_extra_header(struct nlmsghdr *nlh, size_t size);
void mnl_attr_put(struct nlmsghdr *nlh, uint16_t type, size_t len, const void *data);
void mnl_attr_put_u32(struct nlmsghdr *nlh, uint16_t type, uint32_t data);

#endif
