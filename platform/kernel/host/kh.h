/*
 * Test control of the host kernel: what the module printed, the clocks, the work queue, the devices, the
 * DSA core and the leak report. Each part of the host kernel resets itself and reports what is left
 * through kh_reset and kh_leaks.
 */
#ifndef KH_H
#define KH_H

#include <stdarg.h>
#include <linux/types.h>
#include <linux/notifier.h>
#include <linux/netdevice.h>
#include <linux/platform_device.h>
#include <linux/inetdevice.h>
#include <net/dsa.h>

/* Every part's state back to a fresh kernel (log, clocks, devices, allocations). */
void kh_reset(void);

/* What is left allocated or registered, one line each; empty when nothing is. Valid until the next call. */
const char *kh_leaks(void);

/* Parts of the host kernel hook in with these, each in its own file. */
struct kh_part {
	const char *name;
	void (*reset)(void);
	/* appends "what: detail\n" lines to buf (size bytes) for everything left */
	void (*leaks)(char *buf, size_t size);
	struct kh_part *next;
};
void kh_part_register(struct kh_part *part);
#define KH_PART(id, reset_fn, leaks_fn)							\
	static struct kh_part kh_part_##id = { #id, reset_fn, leaks_fn, NULL };		\
	static void __attribute__((constructor)) kh_part_##id##_register(void)		\
	{										\
		kh_part_register(&kh_part_##id);					\
	}
void kh_leak_append(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);

/*
 * Contexts and faults. The harness runs the module in softirq context as the receive path and timers do;
 * a fault is what a real kernel would warn about or crash on (a sleep in atomic context, a call into freed
 * or unloaded code, ...): each is recorded, listed by kh_leaks and fails the test case.
 */
void kh_softirq_enter(void);
void kh_softirq_exit(void);
void kh_hardirq_enter(void);
void kh_hardirq_exit(void);
/* local_bh_disable()/local_bh_enable(): in_softirq() is true in between, as in the kernel. */
void kh_bh_disable(void);
void kh_bh_enable(void);
void kh_fault(const char *fmt, ...) __printf(1, 2);
size_t kh_fault_count(void);
const char *kh_fault_at(size_t i);
/* Forgets the faults recorded so far (for tests of the checks themselves). */
void kh_faults_clear(void);
/* might_sleep(): a fault in atomic context, and a preemption point (below). */
void kh_might_sleep(const char *what);
/*
 * The lock order recorded over the whole program: whether a lock of the class named held_name was held
 * while one of taken_name was taken (classes are named as lockdep names them: "rtnl_mutex",
 * "&priv->ptp_mutex"). Taking a lock whose class leads through the recorded pairs to one held is a fault.
 */
bool kh_lock_order_seen(const char *held_name, const char *taken_name);
/* A point where another processor gets in although nothing sleeps (lock release, atomics, registration). */
void kh_preempt_point(const char *what);

/*
 * Another context's work at a preemption point: at the at-th point from now (1 = the next), or at every
 * point (at 0), until the next call; fn NULL turns it off. Work that needs a mutex the interrupted context
 * holds is undone and runs whole when that mutex is released. kh_interleave_runs: how often the work ran
 * to its end since kh_interleave. While it is set, the two sides are two processors of a weakly ordered
 * machine: a store to an atomic_t or to an skb queue's head may be seen late by the other side, until a
 * barrier (smp_mb, smp_mb__before_atomic/__after_atomic, a value-returning atomic that succeeds) of the
 * storing side, a lock the storing side released, a sleep of the context under test, or, for the work run
 * in between, the next preemption point.
 */
typedef void (*kh_other_fn)(void *arg);
void kh_interleave(unsigned int at, kh_other_fn fn, void *arg);
unsigned int kh_interleave_runs(void);

/* The module's text is there (between its init and its exit) or gone. */
void kh_module_set_loaded(bool loaded);
bool kh_module_loaded(void);

/* printk capture: one line per printk, dev_ or netdev_ call, or SDK log line. */
struct kh_log_line {
	/* '0'..'7' for a level, 'c' for a continuation, 'd' for the default level */
	char level;
	/* the device's or interface's name, "rt_log" for the SDK log, "" for plain printk */
	const char *origin;
	const char *text;
};
size_t kh_log_count(void);
const struct kh_log_line *kh_log_at(size_t i);
/* index of the first line from `from` on whose text equals text, or -1 */
long kh_log_find(size_t from, const char *text);
void kh_log_clear(void);
void kh_log_append(char level, const char *origin, const char *fmt, va_list args);
/* the kernel's formatting: printf conversions plus %pM and %pI4 */
int kh_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);

/* Allocation failure injection: the nth allocation from now (1 = the next) fails; 0 turns it off. */
void kh_fail_allocation(unsigned int nth);
size_t kh_live_allocations(void);

/* Clocks. */
void kh_jiffies_set(unsigned long value);
void kh_jiffies_advance(unsigned long delta);
void kh_raw_ns_set(u64 ns);
void kh_real_ns_set(u64 ns);

/* Delayed work: runs every work due at the current jiffies, in due order; returns how many ran. */
int kh_run_due_work(void);
size_t kh_pending_work(void);

/* Devices. A platform device with a compatible string and, for a switch, its ports in the device tree. */
struct dsa_port_node {
	int reg;
	/* "cpu" for the CPU port, else the user port's interface name */
	const char *label;
};
struct platform_device *kh_platform_device_add(const char *name, const char *compatible,
					       const struct dsa_port_node *ports, int num_ports);
void kh_platform_device_del(struct platform_device *pdev);
/* result of the last probe of the device (0 when none ran) and whether a driver is bound */
int kh_platform_device_probe_result(const struct platform_device *pdev);
bool kh_platform_device_bound(const struct platform_device *pdev);

/*
 * DSA core: the registered switch (tree 0, switch 0) or NULL; a failure to inject after set-up (before
 * the ports' interfaces exist) or after the ports' interfaces and phylinks were made (they stay, as 4.19
 * leaves them); one port whose interface cannot be made (logged, its phylink destroyed but still named by
 * the port, its slave pointer cleared; registration goes on).
 */
struct dsa_switch *kh_dsa_registered(void);
void kh_dsa_fail_after_setup(int err);
void kh_dsa_fail_after_ports(int err);
void kh_dsa_fail_port_create(int port, int err);
/* Brings a user port's interface up (port_enable, phylink start) under RTNL, as `ip link set up` does. */
int kh_dsa_slave_open(int port);
/*
 * The receive path of the switch's ports, in softirq context, while the core receives for the switch
 * (from registration to the start of its unregistration; false otherwise, the frame dropped):
 * a loop-detection frame's payload, and a PTP frame that the driver may keep for timestamping.
 */
bool kh_dsa_receive_loop_frame(int port, const u8 *payload);
bool kh_dsa_receive_ptp_frame(int port, struct sk_buff *skb, unsigned int type);
/*
 * A user port's transmit of a PTP frame that the caller keeps, with BH disabled: the driver's port_txtstamp
 * sees it as the clone (shared transmit flags); returns whether the driver kept the clone.
 */
bool kh_dsa_transmit_ptp_frame(int port, struct sk_buff *skb, unsigned int type);
/*
 * User space's timestamping calls on a user port's interface, under RTNL as the ethtool and ioctl paths
 * take it: -ENODEV when the interface is not there (not made, or freed).
 */
struct hwtstamp_config;
int kh_dsa_port_get_ts_info(int port, struct ethtool_ts_info *info);
int kh_dsa_port_hwtstamp_set(int port, struct hwtstamp_config *config);
/* The vendor bridge's STP switch of a port, under RTNL. */
int kh_dsa_port_stp_enable(int port, bool enable);
/* the interface of a user port of the registered switch */
struct net_device *kh_dsa_slave(int port);
/* The interface of a port of another DSA switch, under the same DSA core; kh_netdev_del frees it. */
struct net_device *kh_dsa_foreign_port_add(const char *name);
struct kh_phylink_change {
	int port;
	bool up;
};
size_t kh_dsa_phylink_changes(const struct kh_phylink_change **changes);

/* Interfaces that are not switch ports: loopback, bridges, others. */
struct net_device *kh_netdev_add(const char *name, unsigned int flags, unsigned int priv_flags);
void kh_netdev_add_lower(struct net_device *upper, struct net_device *lower);
void kh_netdev_del(struct net_device *dev);
/* Calls the inetaddr notifier chain as the kernel does when an address is added (NETDEV_UP) or removed. */
int kh_inetaddr_event(unsigned long event, struct net_device *dev, __be32 address);
size_t kh_inetaddr_notifiers(void);

/* Generic netlink: a family's identifier (-1 when not registered), or the family itself. */
struct genl_family;
int kh_genl_family_id(const char *name);
const struct genl_family *kh_genl_family(const char *name);
/*
 * Delivers a request (netlink header, generic netlink header, attributes) from the socket with port id
 * portid, with or without CAP_NET_ADMIN, as the core does; returns what the core or the handler answered.
 */
int kh_genl_request(const void *request, size_t len, u32 portid, bool net_admin);
/* The replies sent, in order, as bytes, with the port id each went to. */
size_t kh_genl_reply_count(void);
const void *kh_genl_reply(size_t i, size_t *len, u32 *portid);
/* Later unicasts, or registrations, fail with err (0: succeed again). */
void kh_genl_fail_unicast(int err);
void kh_genl_fail_register(int err);

/* PTP core: the registered clock (NULL when none), its index, and its worker run until it stops
 * rescheduling itself; returns the number of runs. Registration failure injection. */
struct ptp_clock_info;
struct ptp_clock_info *kh_ptp_clock(void);
int kh_ptp_clock_index(void);
unsigned int kh_ptp_schedules(void);
bool kh_ptp_worker_scheduled(void);
int kh_ptp_run_worker(void);
void kh_ptp_fail_register(int err);
/*
 * The clock's operations as user space calls them through the clock's device (clock_gettime,
 * clock_settime, clock_adjtime, the PTP ioctls): under the posix clock's rwsem; -ENODEV without a clock.
 */
struct timespec64;
struct system_device_crosststamp;
struct ptp_clock_request;
int kh_ptp_gettime(struct timespec64 *ts);
int kh_ptp_settime(const struct timespec64 *ts);
int kh_ptp_adjtime(s64 delta);
int kh_ptp_adjfine(long scaled_ppm);
int kh_ptp_getcrosststamp(struct system_device_crosststamp *cts);
int kh_ptp_enable(struct ptp_clock_request *request, int on);
/* The nth user copy from now (1 = the next) fails; 0 turns it off. */
void kh_fail_user_copy(unsigned int nth);

/* Frames handed to the stack with netif_rx: their hardware timestamp and control block. */
struct kh_delivered_frame {
	const void *skb_was;
	s64 hwtstamp;
	char cb[48];
};
size_t kh_delivered_count(void);
const struct kh_delivered_frame *kh_delivered_at(size_t i);

#endif
