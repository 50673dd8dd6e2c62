#ifndef _PTP_CLOCK_KERNEL_H_
#define _PTP_CLOCK_KERNEL_H_

#include <linux/types.h>
#include <linux/time64.h>
#include <linux/ktime.h>

struct module;
struct device;
struct ptp_clock;
struct ptp_pin_desc;

struct ptp_clock_request {
	int type;
	unsigned int index;
};

enum {
	PTP_CLK_REQ_EXTTS,
	PTP_CLK_REQ_PEROUT,
	PTP_CLK_REQ_PPS,
};

struct system_device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};
enum ptp_pin_function;

struct ptp_clock_info {
	struct module *owner;
	char name[16];
	s32 max_adj;
	int n_alarm;
	int n_ext_ts;
	int n_per_out;
	int n_pins;
	int pps;
	struct ptp_pin_desc *pin_config;
	int (*adjfine)(struct ptp_clock_info *ptp, long scaled_ppm);
	int (*adjfreq)(struct ptp_clock_info *ptp, s32 delta);
	int (*adjtime)(struct ptp_clock_info *ptp, s64 delta);
	int (*gettime64)(struct ptp_clock_info *ptp, struct timespec64 *ts);
	int (*getcrosststamp)(struct ptp_clock_info *ptp, struct system_device_crosststamp *cts);
	int (*settime64)(struct ptp_clock_info *ptp, const struct timespec64 *ts);
	int (*enable)(struct ptp_clock_info *ptp, struct ptp_clock_request *request, int on);
	int (*verify)(struct ptp_clock_info *ptp, unsigned int pin, enum ptp_pin_function func,
		      unsigned int chan);
	long (*do_aux_work)(struct ptp_clock_info *ptp);
};

/* An ERR_PTR on failure. The clock's worker runs do_aux_work when scheduled. */
struct ptp_clock *ptp_clock_register(struct ptp_clock_info *info, struct device *parent);
int ptp_clock_unregister(struct ptp_clock *ptp);
int ptp_clock_index(struct ptp_clock *ptp);
int ptp_schedule_worker(struct ptp_clock *ptp, unsigned long delay);

#endif
