/*
 * The host kernel's own checks: each fault a real kernel would warn about or crash on is recorded, what is
 * allowed is not, and work interleaved at a preemption point waits for a mutex the interrupted context holds.
 */
#include <string.h>

#include <linux/atomic.h>
#include <linux/inetdevice.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
#include <linux/ptp_clock_kernel.h>
#include <rtk/port.h>
#include <drv/nic/nic.h>

#include "harness.h"
#include "dsaport_fixture.h"

static DEFINE_MUTEX(test_mutex);
static DEFINE_SPINLOCK(test_lock);

static void sdk_call_in_softirq(void)
{
	kh_softirq_enter();
	rtk_port_adminEnable_set(0, 3, ENABLED);
	kh_softirq_exit();
}

static void mutex_under_a_spinlock(void)
{
	spin_lock(&test_lock);
	mutex_lock(&test_mutex);
	mutex_unlock(&test_mutex);
	spin_unlock(&test_lock);
}

static void sleeping_allocation_in_softirq(void)
{
	kh_softirq_enter();
	kfree(kzalloc(8, GFP_KERNEL));
	kh_softirq_exit();
}

static void atomic_allocation_in_softirq(void)
{
	kh_softirq_enter();
	kfree(kzalloc(8, GFP_ATOMIC));
	kh_softirq_exit();
}

static void sdk_call_with_bh_disabled(void)
{
	kh_bh_disable();
	rtk_port_adminEnable_set(0, 3, ENABLED);
	kh_bh_enable();
}

static void mutex_in_hardirq(void)
{
	kh_hardirq_enter();
	mutex_lock(&test_mutex);
	mutex_unlock(&test_mutex);
	kh_hardirq_exit();
}

static void atomic_allocation_in_hardirq(void)
{
	kh_hardirq_enter();
	kfree(kzalloc(8, GFP_ATOMIC));
	kh_hardirq_exit();
}

static void netif_rx_with_bh_disabled(void)
{
	kh_bh_disable();
	netif_rx(alloc_skb(60, GFP_ATOMIC));
	kh_bh_enable();
}

static void netif_rx_from_process_context(void)
{
	netif_rx(alloc_skb(60, GFP_KERNEL));
}

static void netif_rx_ni_from_process_context(void)
{
	netif_rx_ni(alloc_skb(60, GFP_KERNEL));
}

static void netif_rx_ni_in_softirq(void)
{
	kh_softirq_enter();
	netif_rx_ni(alloc_skb(60, GFP_ATOMIC));
	kh_softirq_exit();
}

static void notifier_registered_twice(void)
{
	static struct notifier_block nb;

	register_inetaddr_notifier(&nb);
	register_inetaddr_notifier(&nb);
	unregister_inetaddr_notifier(&nb);
}

static int32 link_callback(int32 unit, rtk_port_t port, rtk_port_linkStatus_t status, void *arg)
{
	return 0;
}

static void link_event_after_unload(void)
{
	kh_module_set_loaded(true);
	rtk_port_linkMon_register(link_callback, NULL);
	sdk_fake_link_event(3, PORT_LINKUP);
	kh_module_set_loaded(false);
	sdk_fake_link_event(3, PORT_LINKDOWN);
	rtk_port_linkMon_unregister(link_callback);
}

static void tx_callback(uint32 unit, drv_nic_pkt_t *packet, void *cookie)
{
	drv_nic_pkt_free(unit, packet);
}

static drv_nic_pkt_t *packet_sent(void)
{
	drv_nic_pkt_t *packet = NULL;

	drv_nic_pkt_alloc(0, 60, 0, &packet);
	packet->tail = packet->data + 60;
	drv_nic_pkt_tx(0, packet, tx_callback, NULL);
	return packet;
}

static void transmit_completion_after_unload(void)
{
	drv_nic_pkt_t *packet;

	kh_module_set_loaded(true);
	packet_sent();
	sdk_fake_nic_complete_tx();
	packet = packet_sent();
	kh_module_set_loaded(false);
	sdk_fake_nic_complete_tx();
	/* the callback never ran: the packet is still the sender's */
	drv_nic_pkt_free(0, packet);
}

static DECLARE_WAIT_QUEUE_HEAD(test_wait);
static int tx_in_flight;

static void counted_tx_callback(uint32 unit, drv_nic_pkt_t *packet, void *cookie)
{
	drv_nic_pkt_free(unit, packet);
	tx_in_flight--;
	wake_up(&test_wait);
}

/* The sleeper lets the driver complete what it holds; once nothing is left, its condition stays false. */
static void waits_for_a_completion_and_then_for_nothing(void)
{
	drv_nic_pkt_t *packet = NULL;

	kh_module_set_loaded(true);
	drv_nic_pkt_alloc(0, 60, 0, &packet);
	tx_in_flight = 1;
	drv_nic_pkt_tx(0, packet, counted_tx_callback, NULL);
	wait_event(test_wait, tx_in_flight == 0);
	KT_EXPECT_EQ(sdk_fake_nic_live_packets(), 0);
	wait_event(test_wait, tx_in_flight == 1);
	kh_module_set_loaded(false);
}

static int32 sleeping_link_callback(int32 unit, rtk_port_t port, rtk_port_linkStatus_t status, void *arg)
{
	mutex_lock(&test_mutex);
	mutex_unlock(&test_mutex);
	return 0;
}

/* The same callback, from the monitor's thread and then from a softirq. */
static void sleeping_link_callback_from_a_softirq(void)
{
	kh_module_set_loaded(true);
	rtk_port_linkMon_register(sleeping_link_callback, NULL);
	sdk_fake_link_event(3, PORT_LINKUP);
	sdk_fake_chip.link_context = SDK_FAKE_LINK_FROM_SOFTIRQ;
	sdk_fake_link_event(3, PORT_LINKDOWN);
	rtk_port_linkMon_unregister(sleeping_link_callback);
	kh_module_set_loaded(false);
}

/* Exactly `fault` was reported (none when it is NULL); the record is cleared for the next row. */
/* These faults, in this order (NULL: none, or no second), and no other; then none is kept. */
static void expect_the_faults(const char *fault, const char *then)
{
	KT_EXPECT_EQ(kh_fault_count(), !!fault + !!then);
	if (fault)
		KT_EXPECT_STREQ(kh_fault_at(0), fault);
	if (then)
		KT_EXPECT_STREQ(kh_fault_at(1), then);
	kh_faults_clear();
}

static void expect_only_the_fault(const char *fault)
{
	expect_the_faults(fault, NULL);
}

KT_CASE(faults_a_real_kernel_would_report)
{
	static const struct {
		const char *what;
		void (*run)(void);
		const char *fault;
	} rows[] = {
		{ "SDK call in softirq", sdk_call_in_softirq,
		  "BUG: sleeping function called from invalid context: rtk_port_adminEnable_set in softirq" },
		{ "mutex under a spinlock", mutex_under_a_spinlock,
		  "BUG: sleeping function called from invalid context: mutex_lock in atomic context" },
		{ "GFP_KERNEL in softirq", sleeping_allocation_in_softirq,
		  "BUG: sleeping function called from invalid context: a sleeping allocation in softirq" },
		{ "GFP_ATOMIC in softirq", atomic_allocation_in_softirq, NULL },
		{ "SDK call with BH disabled", sdk_call_with_bh_disabled,
		  "BUG: sleeping function called from invalid context: rtk_port_adminEnable_set in BH-disabled context" },
		{ "mutex in hardirq", mutex_in_hardirq,
		  "BUG: sleeping function called from invalid context: mutex_lock in hardirq" },
		{ "GFP_ATOMIC in hardirq", atomic_allocation_in_hardirq, NULL },
		{ "netif_rx with BH disabled", netif_rx_with_bh_disabled, NULL },
		{ "netif_rx from process context", netif_rx_from_process_context,
		  "netif_rx from process context: the frame waits for the next softirq (netif_rx_ni)" },
		{ "netif_rx_ni from process context", netif_rx_ni_from_process_context, NULL },
		{ "netif_rx_ni in softirq", netif_rx_ni_in_softirq, NULL },
		{ "notifier registered twice", notifier_registered_twice,
		  "inetaddr notifier registered twice: the chain would cycle" },
		{ "link event after unload", link_event_after_unload,
		  "link monitor: a callback of an unloaded module is still registered" },
		{ "a link callback that sleeps, from a softirq", sleeping_link_callback_from_a_softirq,
		  "BUG: sleeping function called from invalid context: mutex_lock in softirq" },
		{ "transmit completion after unload", transmit_completion_after_unload,
		  "packet driver: a transmit completion calls back into an unloaded module" },
		{ "a wait nothing is left to end", waits_for_a_completion_and_then_for_nothing,
		  "wait_event: sleeps forever, nothing is left to wake it" },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kh_reset();
		kt_context("%s", rows[r].what);
		rows[r].run();
		expect_only_the_fault(rows[r].fault);
		KT_EXPECT_STREQ(kh_leaks(), "");
	}
}

static int waiter_done;

static void waiter(void *unused)
{
	mutex_lock(&test_mutex);
	waiter_done++;
	mutex_unlock(&test_mutex);
}

KT_CASE(interleaved_work_waits_for_a_mutex_the_interrupted_context_holds)
{
	kh_interleave(1, waiter, NULL);
	waiter_done = 0;
	mutex_lock(&test_mutex);
	/* the first point ran the waiter before the lock was taken */
	KT_EXPECT_EQ(waiter_done, 1);

	kh_interleave(1, waiter, NULL);
	kh_might_sleep("a point while the mutex is held");
	KT_EXPECT_EQ(waiter_done, 1);
	KT_EXPECT_EQ(kh_interleave_runs(), 0);
	mutex_unlock(&test_mutex);
	KT_EXPECT_EQ(waiter_done, 2);
	KT_EXPECT_EQ(kh_interleave_runs(), 1);
	KT_EXPECT_EQ(mutex_is_locked(&test_mutex), 0);
	kh_interleave(0, NULL, NULL);
}

static DEFINE_MUTEX(test_mutex2);
static struct work_struct test_work;
static struct work_struct another_work;

static void locking_work(struct work_struct *work)
{
	waiter(NULL);
}

static void workers_run(void *unused)
{
	kh_run_due_work();
}

KT_CASE(a_work_that_waits_for_a_mutex_runs_once_it_is_released)
{
	INIT_WORK(&test_work, locking_work);
	waiter_done = 0;
	schedule_work(&test_work);
	mutex_lock(&test_mutex);
	kh_interleave(1, workers_run, NULL);
	kh_might_sleep("a point while the mutex is held");
	KT_EXPECT_EQ(waiter_done, 0);
	mutex_unlock(&test_mutex);
	KT_EXPECT_EQ(waiter_done, 1);
	KT_EXPECT_EQ(kh_pending_work(), 0);
	kh_interleave(0, NULL, NULL);
	KT_EXPECT_STREQ(kh_leaks(), "");
}

static void abba(void *unused)
{
	mutex_lock(&test_mutex2);
	waiter(NULL);
	mutex_unlock(&test_mutex2);
}

static void cancel_the_work(void)
{
	cancel_work_sync(&test_work);
}

static void flush_the_work(void)
{
	flush_work(&test_work);
}

static void cancel_another_work(void)
{
	cancel_work_sync(&another_work);
}

static void take_the_mutex_it_holds(void)
{
	mutex_lock(&test_mutex2);
	mutex_unlock(&test_mutex2);
}

static long locking_aux_work(struct ptp_clock_info *info)
{
	waiter(NULL);
	return -1;
}

static struct ptp_clock_info locking_clock_info = { .do_aux_work = locking_aux_work };
static struct ptp_clock *locking_clock;

static void clock_worker_runs(void *unused)
{
	kh_ptp_run_worker();
}

static void unregister_the_clock(void)
{
	ptp_clock_unregister(locking_clock);
}

static int32 locking_link_callback(int32 unit, rtk_port_t port, rtk_port_linkStatus_t status, void *arg)
{
	waiter(NULL);
	return 0;
}

static void link_goes_up(void *unused)
{
	sdk_fake_link_event(3, PORT_LINKUP);
}

static void unregister_the_callback(void)
{
	rtk_port_linkMon_unregister(locking_link_callback);
}

KT_CASE(waiting_for_what_waits_for_the_waiters_mutex_is_a_deadlock)
{
	static const struct {
		const char *what;
		/* what runs in between and waits for test_mutex, which the interrupted context holds */
		kh_other_fn other;
		void (*wait)(void);
		const char *fault;
		/* what the lock order says of it besides */
		const char *order;
	} rows[] = {
		{ "cancel_work_sync of the work", workers_run, cancel_the_work,
		  "deadlock: cancel_work_sync waits for what waits for test_mutex, which its caller holds" },
		{ "flush_work of the work", workers_run, flush_the_work,
		  "deadlock: flush_work waits for what waits for test_mutex, which its caller holds" },
		{ "cancel_work_sync of another work", workers_run, cancel_another_work, NULL },
		{ "a mutex the waiting work holds", abba, take_the_mutex_it_holds,
		  "deadlock: mutex_lock of test_mutex2, held by what waits for test_mutex, which its caller holds",
		  "possible circular locking dependency: test_mutex2 taken while holding test_mutex, which is taken "
		  "while holding it elsewhere" },
		{ "the clock's worker", clock_worker_runs, unregister_the_clock,
		  "deadlock: ptp_clock_unregister waits for what waits for test_mutex, which its caller holds" },
		{ "a link callback", link_goes_up, unregister_the_callback,
		  "deadlock: rtk_port_linkMon_unregister waits for what waits for test_mutex, which its caller holds" },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kh_reset();
		kt_context("%s", rows[r].what);
		kh_module_set_loaded(true);
		INIT_WORK(&test_work, locking_work);
		INIT_WORK(&another_work, locking_work);
		schedule_work(&test_work);
		locking_clock = ptp_clock_register(&locking_clock_info, NULL);
		ptp_schedule_worker(locking_clock, 0);
		rtk_port_linkMon_register(locking_link_callback, NULL);
		mutex_lock(&test_mutex);
		kh_interleave(1, rows[r].other, NULL);
		kh_might_sleep("a point while the mutex is held");
		KT_EXPECT_EQ(kh_interleave_runs(), 0);
		rows[r].wait();
		expect_the_faults(rows[r].fault, rows[r].order);
		mutex_unlock(&test_mutex);
		kh_interleave(0, NULL, NULL);
		cancel_work_sync(&test_work);
		if (kh_ptp_clock())
			ptp_clock_unregister(locking_clock);
		rtk_port_linkMon_unregister(locking_link_callback);
		kh_module_set_loaded(false);
		KT_EXPECT_STREQ(kh_leaks(), "");
	}
}

static struct ptp_clock_info plain_clock_info;
static struct notifier_block plain_nb;
static atomic_t flag_x, flag_y;
/* where the primitive under test is: 1 once the step the other processor must see has been made */
static int phase;
static bool seen_in_between;

static void mutex_released(void)
{
	mutex_lock(&test_mutex);
	phase = 1;
	mutex_unlock(&test_mutex);
}

static void spinlock_released(void)
{
	spin_lock(&test_lock);
	phase = 1;
	spin_unlock(&test_lock);
}

static void flag_set(void)
{
	atomic_set(&flag_x, 1);
}

static void flag_switched(void)
{
	atomic_cmpxchg(&flag_x, 0, 1);
}

static void clock_registered(void)
{
	struct ptp_clock *clock = ptp_clock_register(&plain_clock_info, NULL);

	phase = 1;
	ptp_clock_unregister(clock);
}

static void notifier_registered(void)
{
	register_inetaddr_notifier(&plain_nb);
	phase = 1;
	unregister_inetaddr_notifier(&plain_nb);
}

static void mutex_free(void *unused)
{
	seen_in_between |= phase == 1 && !mutex_is_locked(&test_mutex);
}

static void spinlock_free(void *unused)
{
	seen_in_between |= phase == 1 && !spin_is_locked(&test_lock);
}

static void flag_up(void *unused)
{
	seen_in_between |= flag_x.counter == 1;
}

static void clock_usable(void *unused)
{
	seen_in_between |= phase == 0 && kh_ptp_clock() == &plain_clock_info;
}

static void notifier_reached(void *unused)
{
	seen_in_between |= phase == 0 && kh_inetaddr_notifiers() == 1;
}

KT_CASE(another_processor_gets_in_where_nothing_sleeps)
{
	static const struct {
		const char *what;
		void (*run)(void);
		kh_other_fn observe;
	} rows[] = {
		{ "after mutex_unlock", mutex_released, mutex_free },
		{ "after spin_unlock", spinlock_released, spinlock_free },
		{ "after atomic_set", flag_set, flag_up },
		{ "after atomic_cmpxchg", flag_switched, flag_up },
		{ "once the clock is registered", clock_registered, clock_usable },
		{ "once the notifier is registered", notifier_registered, notifier_reached },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kh_reset();
		kt_context("%s", rows[r].what);
		phase = 0;
		seen_in_between = false;
		atomic_set(&flag_x, 0);
		kh_interleave(0, rows[r].observe, NULL);
		rows[r].run();
		kh_interleave(0, NULL, NULL);
		KT_EXPECT_TRUE(seen_in_between);
		KT_EXPECT_STREQ(kh_leaks(), "");
	}
}

static bool other_side_barrier;
static int other_side_saw;

/* The other half of the store-buffering pattern: y := 1, then read x. */
static void store_y_load_x(void *unused)
{
	atomic_set(&flag_y, 1);
	if (other_side_barrier)
		smp_mb();
	other_side_saw = atomic_read(&flag_x);
}

KT_CASE(without_barriers_each_processor_may_miss_the_others_store)
{
	static const struct {
		const char *what;
		bool barriers;
		bool both_missed;
	} rows[] = {
		{ "no barrier", false, true },
		{ "smp_mb on both sides", true, false },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		bool both_missed = false;
		unsigned int at;

		for (at = 1;; at++) {
			int saw;

			kh_reset();
			kt_context("%s, the other side at point %u", rows[r].what, at);
			atomic_set(&flag_x, 0);
			atomic_set(&flag_y, 0);
			other_side_barrier = rows[r].barriers;
			other_side_saw = -1;
			kh_interleave(at, store_y_load_x, NULL);
			atomic_set(&flag_x, 1);
			if (rows[r].barriers)
				smp_mb();
			saw = atomic_read(&flag_y);
			if (!kh_interleave_runs())
				break;
			kh_interleave(0, NULL, NULL);
			both_missed |= saw == 0 && other_side_saw == 0;
		}
		kh_interleave(0, NULL, NULL);
		kt_context("%s", rows[r].what);
		KT_EXPECT_TRUE(at > 2);
		KT_EXPECT_EQ(both_missed, rows[r].both_missed);
	}
}

static bool other_side_locks;

static void load_x(void *unused)
{
	if (other_side_locks)
		spin_lock(&test_lock);
	other_side_saw = atomic_read(&flag_x);
	if (other_side_locks)
		spin_unlock(&test_lock);
}

KT_CASE(a_lock_hands_its_holders_stores_to_the_next_holder)
{
	static const struct {
		const char *what;
		bool locks;
		int saw;
	} rows[] = {
		{ "the reader takes the lock", true, 1 },
		{ "the reader does not", false, 0 },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kh_reset();
		kt_context("%s", rows[r].what);
		atomic_set(&flag_x, 0);
		other_side_locks = rows[r].locks;
		other_side_saw = -1;
		/* the only point is the release: the atomic's own are inside the lock */
		kh_interleave(0, load_x, NULL);
		spin_lock(&test_lock);
		atomic_set(&flag_x, 1);
		spin_unlock(&test_lock);
		KT_EXPECT_EQ(kh_interleave_runs(), 1);
		kh_interleave(0, NULL, NULL);
		KT_EXPECT_EQ(other_side_saw, rows[r].saw);
	}
}

static struct work_struct watched_work;
/* what each side did, in order: 1 and 2 the work, 10 and 11 what waits for it on the other processor */
static int steps[8];
static size_t step_count;

static void watched_work_runs(struct work_struct *work)
{
	steps[step_count++] = 1;
	kh_might_sleep("a point of the work");
	steps[step_count++] = 2;
}

static void the_watched_work_is_cancelled(void *unused)
{
	steps[step_count++] = 10;
	cancel_work_sync(&watched_work);
	steps[step_count++] = 11;
}

/* Work on the other processor that waits for the work the context under test runs goes on once it ended. */
KT_CASE(a_wait_for_what_the_interrupted_context_runs_ends_with_it)
{
	static const int expected[] = { 1, 10, 2, 11 };
	size_t i;

	INIT_WORK(&watched_work, watched_work_runs);
	schedule_work(&watched_work);
	step_count = 0;
	kh_interleave(1, the_watched_work_is_cancelled, NULL);
	KT_EXPECT_EQ(kh_run_due_work(), 1);
	KT_EXPECT_EQ(kh_interleave_runs(), 1);
	kh_interleave(0, NULL, NULL);
	KT_ASSERT_EQ(step_count, ARRAY_SIZE(expected));
	for (i = 0; i < step_count; i++)
		KT_EXPECT_EQ(steps[i], expected[i]);
	KT_EXPECT_STREQ(kh_leaks(), "");
}

/* Each row's locks are its own: the order recorded lasts for the whole program. */
static DEFINE_MUTEX(order_a);
static DEFINE_MUTEX(order_b);
static DEFINE_MUTEX(order_c);
static DEFINE_MUTEX(order_d);
static DEFINE_MUTEX(order_e);
static DEFINE_SPINLOCK(order_f);
static DEFINE_SPINLOCK(order_g);
static DEFINE_MUTEX(order_h);
static DEFINE_MUTEX(order_i);
static DEFINE_SPINLOCK(order_j);
static DEFINE_SPINLOCK(order_k);
static DEFINE_SPINLOCK(order_l);
static DEFINE_SPINLOCK(order_m);
static DEFINE_SPINLOCK(order_n);

/* first taken, then second under it */
static void nested_mutexes(struct mutex *first, struct mutex *second)
{
	mutex_lock(first);
	mutex_lock(second);
	mutex_unlock(second);
	mutex_unlock(first);
}

static void two_mutexes_both_ways(void)
{
	nested_mutexes(&order_a, &order_b);
	nested_mutexes(&order_b, &order_a);
}

static void round_three_mutexes(void)
{
	nested_mutexes(&order_c, &order_d);
	nested_mutexes(&order_d, &order_e);
	nested_mutexes(&order_e, &order_c);
}

static void two_spinlocks_both_ways(void)
{
	spin_lock(&order_f);
	spin_lock(&order_g);
	spin_unlock(&order_g);
	spin_unlock(&order_f);
	spin_lock(&order_g);
	spin_lock(&order_f);
	spin_unlock(&order_f);
	spin_unlock(&order_g);
}

struct record {
	struct mutex outer;
	struct mutex inner;
};

/* one site initialises every record's locks: each field is one class */
static void record_init(struct record *r)
{
	mutex_init(&r->outer);
	mutex_init(&r->inner);
}

static void two_records_each_its_own_way(void)
{
	static struct record one, two;

	record_init(&one);
	record_init(&two);
	nested_mutexes(&one.outer, &one.inner);
	nested_mutexes(&two.inner, &two.outer);
}

static void the_same_order_twice(void)
{
	nested_mutexes(&order_h, &order_i);
	nested_mutexes(&order_h, &order_i);
	mutex_lock(&order_i);
	mutex_unlock(&order_i);
}

static void spin_in_softirq(spinlock_t *lock)
{
	kh_softirq_enter();
	spin_lock(lock);
	spin_unlock(lock);
	kh_softirq_exit();
}

static void softirq_lock_taken_with_softirqs_on(void)
{
	spin_in_softirq(&order_j);
	spin_lock(&order_j);
	spin_unlock(&order_j);
}

static void softirq_lock_taken_with_interrupts_saved_or_bh_disabled(void)
{
	unsigned long flags;

	spin_in_softirq(&order_k);
	spin_lock_irqsave(&order_k, flags);
	spin_unlock_irqrestore(&order_k, flags);
	kh_bh_disable();
	spin_lock(&order_k);
	spin_unlock(&order_k);
	kh_bh_enable();
}

static void hardirq_lock_taken_with_only_bh_disabled(void)
{
	kh_hardirq_enter();
	spin_lock(&order_l);
	spin_unlock(&order_l);
	kh_hardirq_exit();
	kh_bh_disable();
	spin_lock(&order_l);
	spin_unlock(&order_l);
	kh_bh_enable();
}

/* order_m, which a softirq takes, is held while order_n is taken; elsewhere order_n is taken with softirqs on */
static void softirq_lock_leads_to_one_taken_with_softirqs_on(void)
{
	unsigned long flags;

	spin_in_softirq(&order_m);
	spin_lock_irqsave(&order_m, flags);
	spin_lock(&order_n);
	spin_unlock(&order_n);
	spin_unlock_irqrestore(&order_m, flags);
	spin_lock(&order_n);
	spin_unlock(&order_n);
}

/*
 * As lockdep: the reverse of a pair taken before is reported at once, however far apart the two paths run;
 * so is a spinlock an interrupt takes (or one it leads to) taken elsewhere where that interrupt comes in.
 */
KT_CASE(a_lock_order_reversed_anywhere_is_a_fault_at_once)
{
	static const struct {
		const char *what;
		void (*run)(void);
		const char *fault;
	} rows[] = {
		{ "two mutexes, one way then the other", two_mutexes_both_ways,
		  "possible circular locking dependency: order_a taken while holding order_b, which is taken while "
		  "holding it elsewhere" },
		{ "three mutexes in a round", round_three_mutexes,
		  "possible circular locking dependency: order_c taken while holding order_e, which is taken while "
		  "holding it elsewhere" },
		{ "two spinlocks, one way then the other", two_spinlocks_both_ways,
		  "possible circular locking dependency: order_f taken while holding order_g, which is taken while "
		  "holding it elsewhere" },
		{ "the fields of two records, each its own way", two_records_each_its_own_way,
		  "possible circular locking dependency: &r->outer taken while holding &r->inner, which is taken "
		  "while holding it elsewhere" },
		{ "one order, twice", the_same_order_twice, NULL },
		{ "a softirq's spinlock, taken with softirqs on", softirq_lock_taken_with_softirqs_on,
		  "inconsistent lock state: order_j taken in softirq context and elsewhere with softirqs on" },
		{ "a softirq's spinlock, taken with interrupts saved or BH disabled",
		  softirq_lock_taken_with_interrupts_saved_or_bh_disabled, NULL },
		{ "a hardirq's spinlock, taken with only BH disabled", hardirq_lock_taken_with_only_bh_disabled,
		  "inconsistent lock state: order_l taken in hardirq context and elsewhere with interrupts on" },
		{ "a softirq's spinlock held while one taken with softirqs on is taken",
		  softirq_lock_leads_to_one_taken_with_softirqs_on,
		  "softirq-safe -> softirq-unsafe lock order: order_m, taken in softirq context, is held while order_n "
		  "is taken, which is taken elsewhere with softirqs on" },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kh_reset();
		kt_context("%s", rows[r].what);
		rows[r].run();
		expect_only_the_fault(rows[r].fault);
	}
	KT_EXPECT_TRUE(kh_lock_order_seen("order_h", "order_i"));
	KT_EXPECT_TRUE(!kh_lock_order_seen("order_i", "order_h"));
}

KT_MAIN(KT(faults_a_real_kernel_would_report), KT(a_lock_order_reversed_anywhere_is_a_fault_at_once),
	KT(interleaved_work_waits_for_a_mutex_the_interrupted_context_holds),
	KT(a_work_that_waits_for_a_mutex_runs_once_it_is_released),
	KT(waiting_for_what_waits_for_the_waiters_mutex_is_a_deadlock),
	KT(a_wait_for_what_the_interrupted_context_runs_ends_with_it),
	KT(another_processor_gets_in_where_nothing_sleeps),
	KT(without_barriers_each_processor_may_miss_the_others_store),
	KT(a_lock_hands_its_holders_stores_to_the_next_holder))
