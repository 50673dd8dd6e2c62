#ifndef _LINUX_GFP_H
#define _LINUX_GFP_H

#include <linux/types.h>

#define GFP_ATOMIC	0x20u
#define GFP_KERNEL	0xcc0u

#endif
