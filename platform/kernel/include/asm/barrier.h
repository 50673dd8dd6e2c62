#ifndef _ASM_BARRIER_H
#define _ASM_BARRIER_H

/* Host: functions with the SMP meaning of the kernel's barriers (host/smp.c). */
void smp_mb(void);
void smp_mb__before_atomic(void);
void smp_mb__after_atomic(void);

#endif
