#ifndef _KERNEL_LINUX_IF_ETHER_H
#define _KERNEL_LINUX_IF_ETHER_H

#include <linux/types.h>
#include_next <linux/if_ether.h>

#endif
