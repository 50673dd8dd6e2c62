/* Error numbers: the system's UAPI values, plus the kernel-internal ones the module may see. */
#ifndef _KERNEL_LINUX_ERRNO_H
#define _KERNEL_LINUX_ERRNO_H

#include_next <linux/errno.h>

#define EPROBE_DEFER	517
#define ENOTSUPP	524

#endif
