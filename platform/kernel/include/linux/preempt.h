#ifndef _LINUX_PREEMPT_H
#define _LINUX_PREEMPT_H

#include <linux/types.h>

/* Host: the context the harness runs the module in (receive softirq, transmit, spinlock sections). */
bool in_irq(void);
bool in_softirq(void);
bool in_interrupt(void);
bool in_atomic(void);

#endif
