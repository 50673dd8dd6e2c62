#ifndef _KERNEL_LINUX_IN6_H
#define _KERNEL_LINUX_IN6_H

#include <linux/types.h>
#include_next <linux/in6.h>

#endif
