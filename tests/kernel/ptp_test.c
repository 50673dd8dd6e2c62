/*
 * The PTP clock and hardware timestamping: set-up of the PHYs, the clock operations' chip writes and
 * words, the offset kept against the raw clock, the receive queue and its worker, the header offsets.
 */
#include <stdio.h>
#include <string.h>

#include <linux/err.h>
#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/net_tstamp.h>
#include <linux/ptp_classify.h>
#include <linux/ptp_clock_kernel.h>
#include <linux/skbuff.h>

#include "harness.h"
#include "dsaport_fixture.h"

/* Probes the driver on a recording SDK and a simulated kernel, calls the operations of the PTP
   clock and of the DSA switch, and compares their answers, the driver's private state and the
   recorded chip calls. Time stands still unless a case moves it: the raw clock through
   kh_raw_ns_set, the chip's clock through sdk_fake_time or the driver's own writes. The race cases
   arm kh_interleave with a hook and a point number, then repeat the scenario one point later until
   the hook no longer runs. Recorded calls and scripted errors build up, so indexes count from the
   last clear or reset. */
#define MASK15 0x00010101 /* base ports 0, 8, 16 of the type-15 PHYs */
#define MASK22 0x01000000 /* base port 24 of the type-22 PHY */

/* Looks up the nth recorded call of that name, counting from zero. A call that was not made is
   reported as a failure under its own name, so the report tells which chip write is absent. */
static const struct sdk_fake_call *call(const char *name, size_t nth)
{
	const struct sdk_fake_call *c = sdk_fake_find(name, nth);

	if (!c)
		kt_expect_true(__FILE__, __LINE__, name, 0);
	return c;
}

/* Checks set-up from three sides: the operations and limits the clock is registered with, the
   order of the chip calls, and the lock state and arguments of those calls. */
KT_CASE(init_registers_the_clock_and_zeroes_every_phy)
{
	struct platform_device *pdev;
	struct ptp_clock_info *info;
	char names[2048];
	size_t i;

	kh_raw_ns_set(5000);
	pdev = fixture_probe();
	info = kh_ptp_clock();
	KT_ASSERT_TRUE(info != NULL);
	KT_EXPECT_STREQ(info->name, "dsaport-ptp");
	KT_EXPECT_EQ(info->max_adj, 1000000000);
	KT_EXPECT_EQ(info->n_ext_ts, 28);
	KT_EXPECT_EQ(info->n_alarm + info->n_per_out + info->n_pins + info->pps, 0);
	KT_EXPECT_TRUE(info->adjfreq == NULL && info->verify == NULL && info->pin_config == NULL);
	KT_EXPECT_TRUE(info->adjfine && info->adjtime && info->gettime64 && info->settime64 &&
		       info->getcrosststamp && info->enable && info->do_aux_work);
	KT_EXPECT_EQ(fixture_priv(pdev)->ref_phy, 0);
	KT_EXPECT_EQ(fixture_log_count("PTP init success"), 1);

	/* The probe makes other SDK calls before PTP set-up; the first GPIO call marks where the
	   sequence of interest starts. 19 is the length of the prefix "drv_generalCtrlGPIO". */
	i = 0;
	while (i < sdk_fake_call_count() && strncmp(sdk_fake_call_at(i)->name, "drv_generalCtrlGPIO", 19))
		i++;
	{
		/* Compared as a prefix, so calls after these are allowed. The closing comma makes the last
		   name match whole and needs one more call to follow it, since the names are joined by
		   commas with none at the end. */
		static const char expected[] =
			"drv_generalCtrlGPIO_devEnable_set,drv_generalCtrlGPIO_pin_init,rtk_time_portPtpOper_set,"
			"rtk_time_portRefTime_set,rtk_time_portRefTime_set,rtk_time_portPtpBcastOper_set,"
			"rtk_time_portPtpBcastOper_set,drv_generalCtrlGPIO_dataBit_set,"
			"rtk_time_portRefTimeAdjust_set,rtk_time_portPtpBcastOper_set,rtk_port_linkMon_register,";

		fixture_call_names(i, names, sizeof(names));
		KT_EXPECT_EQ(strncmp(names, expected, strlen(expected)), 0);
	}
	/* Goes on from the first GPIO call to the end of the probe: the time calls must be made with
	   the PHY mutex held, the GPIO calls with it released. Other calls are not judged. */
	for (; i < sdk_fake_call_count(); i++) {
		const struct sdk_fake_call *c = sdk_fake_call_at(i);

		kt_context("%s", c->name);
		if (!strncmp(c->name, "rtk_time_", 9))
			KT_EXPECT_EQ(c->phy_mutex_held, 1);
		if (!strncmp(c->name, "drv_generalCtrlGPIO", 19))
			KT_EXPECT_EQ(c->phy_mutex_held, 0);
	}
	/* pin 23 for this profile; configuration words 1, 0, 0, 0, 1, 0, 0, 0 */
	KT_EXPECT_EQ(call("drv_generalCtrlGPIO_pin_init", 0)->args[2], 23);
	KT_EXPECT_EQ(call("drv_generalCtrlGPIO_pin_init", 0)->args[3], 1);
	KT_EXPECT_EQ(call("drv_generalCtrlGPIO_pin_init", 0)->args[7], 1);
	KT_EXPECT_EQ(call("drv_generalCtrlGPIO_pin_init", 0)->args[4] + call("drv_generalCtrlGPIO_pin_init", 0)->args[5] +
		     call("drv_generalCtrlGPIO_pin_init", 0)->args[6] + call("drv_generalCtrlGPIO_pin_init", 0)->args[8] +
		     call("drv_generalCtrlGPIO_pin_init", 0)->args[9], 0);
	KT_EXPECT_EQ(call("rtk_time_portPtpOper_set", 0)->args[1], 24);
	KT_EXPECT_EQ(call("rtk_time_portPtpOper_set", 0)->args[2], 0);
	/* The type-22 PHY gets its reference time in a call of its own, before the one that covers the
	   three type-15 PHYs by mask. */
	KT_EXPECT_EQ(call("rtk_time_portRefTime_set", 0)->args[1], MASK22);
	KT_EXPECT_EQ(call("rtk_time_portRefTime_set", 1)->args[1], MASK15);
	KT_EXPECT_EQ(call("rtk_time_portPtpBcastOper_set", 0)->args[3], 3);
	KT_EXPECT_EQ(call("rtk_time_portPtpBcastOper_set", 1)->args[3], 0);
	KT_EXPECT_EQ(call("drv_generalCtrlGPIO_dataBit_set", 0)->args[3], 1);
	KT_EXPECT_EQ(call("rtk_time_portRefTimeAdjust_set", 0)->args[1], MASK15);
	KT_EXPECT_EQ(call("rtk_time_portRefTimeAdjust_set", 0)->args[3], 0);
	fixture_remove(pdev);
	KT_EXPECT_TRUE(kh_ptp_clock() == NULL);
}

/* A PTP failure must not cost the switch its probe. The first round leaves no PHY of type 15 or
   22, the second makes the registration of the clock fail; both end without a clock but with the
   switch registered, and removal has to cope with that state. */
KT_CASE(no_ptp_phy_or_no_registration_leaves_no_clock)
{
	size_t r;

	for (r = 0; r < 2; r++) {
		struct platform_device *pdev;
		const char *line = r == 0 ? "Not found PHY for obtain reference time" : "failed to register ptp clock\n";
		u32 k;

		kh_reset();
		kt_context("%s", line);
		/* Type 14 is neither of the two types that can give a reference time. */
		if (r == 0)
			for (k = 0; k < sdk_fake_hw_descp.phy_num; k++)
				sdk_fake_hw_descp.phy[k].chip = 14;
		else
			kh_ptp_fail_register(-ENOMEM);
		pdev = fixture_probe();
		KT_EXPECT_TRUE(kh_ptp_clock() == NULL);
		KT_EXPECT_EQ(fixture_log_count(line), 1);
		KT_EXPECT_EQ(fixture_log_count("DSAPORT: PTP init failed\n"), 1);
		KT_EXPECT_TRUE(kh_dsa_registered() != NULL);
		fixture_remove(pdev);
	}
}

KT_CASE(adjfine_words_for_one_ppm_each_way)
{
	/* 65536 scaled ppm is 1 ppm, as the value has 16 fractional bits. The neutral words are 2^28
	   for type 22 and 2^27 for type 15. One ppm of 2^28 is 268.4, written as 268; the negative row
	   also moves by 268, so the fraction is dropped towards zero. 655360000 is 10000 ppm, or one
	   per cent: 2684354 and 1342177. */
	static const struct {
		long scaled_ppm;
		long long word22, word15;
	} rows[] = {
		{ 65536, 268435456 + 268, 134217728 + 134 },
		{ -65536, 268435456 - 268, 134217728 - 134 },
		{ 0, 268435456, 134217728 },
		{ 655360000L, 268435456 + 2684354, 134217728 + 1342177 },
	};
	struct platform_device *pdev = fixture_probe();
	struct ptp_clock_info *info = kh_ptp_clock();
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kt_context("scaled ppm %ld", rows[r].scaled_ppm);
		/* Clearing here makes index 0 mean this row's first call, and keeps set-up's own writes
		   out of the counts below. */
		sdk_fake_clear_calls();
		KT_EXPECT_EQ(info->adjfine(info, rows[r].scaled_ppm), 0);
		KT_EXPECT_EQ(call("rtk_time_portPtpRefTimeFreqCfg_set", 0)->args[1], 24);
		KT_EXPECT_EQ(call("rtk_time_portPtpRefTimeFreqCfg_set", 0)->args[2], rows[r].word22);
		KT_EXPECT_EQ(call("rtk_time_portRefTimeFreq_set", 0)->args[1], MASK15);
		KT_EXPECT_EQ(call("rtk_time_portRefTimeFreq_set", 0)->args[3], rows[r].word15);
		/* the operation 4 is written once, while it changes */
		KT_EXPECT_EQ(sdk_fake_count_of("rtk_time_portPtpOper_set"), r == 0);
		KT_EXPECT_EQ(sdk_fake_count_of("drv_generalCtrlGPIO_dataBit_set"), 1);
	}
	/* An SDK error in the type-15 write reaches the caller as -EBUSY, not as the SDK's own code. */
	sdk_fake_script("rtk_time_portRefTimeFreq_set", 1, 0xF001);
	KT_EXPECT_EQ(info->adjfine(info, 1), -EBUSY);
	fixture_remove(pdev);
}

KT_CASE(adjtime_splits_the_step_and_moves_the_offset)
{
	/* The chip takes a sign and a magnitude. -1500000000 ns becomes sign 1, 1 s and 500000000 ns.
	   The last row is the smallest s64, whose magnitude of 9223372036854775808 does not fit an
	   s64, so it has to be formed without a signed negation. */
	static const struct {
		s64 delta;
		long long sign, sec, nsec;
	} rows[] = {
		{ -1500000000LL, 1, 1, 500000000 },
		{ 2000000001LL, 0, 2, 1 },
		{ -9223372036854775807LL - 1, 1, 9223372036LL, 854775808 },
	};
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	struct ptp_clock_info *info = kh_ptp_clock();
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		/* The rows run on one probe and the offset carries over from row to row, so each row is
		   measured against the value it starts from. */
		s64 before = priv->offset;

		kt_context("delta %lld", (long long)rows[r].delta);
		sdk_fake_clear_calls();
		KT_EXPECT_EQ(info->adjtime(info, rows[r].delta), 0);
		KT_EXPECT_EQ(call("rtk_time_portRefTimeAdjust_set", 0)->args[1], MASK22);
		KT_EXPECT_EQ(call("rtk_time_portRefTimeAdjust_set", 0)->args[3], rows[r].sign);
		KT_EXPECT_EQ(call("rtk_time_portRefTimeAdjust_set", 0)->args[4], rows[r].sec);
		KT_EXPECT_EQ(call("rtk_time_portRefTimeAdjust_set", 0)->args[5], rows[r].nsec);
		KT_EXPECT_EQ(call("rtk_time_portRefTimeAdjust_set", 1)->args[1], MASK15);
		/* Added as u64 because the sum with the smallest delta may leave the range of s64, where
		   signed overflow is undefined and unsigned arithmetic wraps. */
		KT_EXPECT_EQ((u64)priv->offset, (u64)before + (u64)rows[r].delta);
	}
	/* A step of zero returns success without touching the chip at all. */
	sdk_fake_clear_calls();
	KT_EXPECT_EQ(info->adjtime(info, 0), 0);
	KT_EXPECT_EQ(sdk_fake_call_count(), 0);
	fixture_remove(pdev);
}

KT_CASE(settime_with_only_type_15_phys_needs_no_toggle)
{
	struct platform_device *pdev;
	struct ptp_clock_info *info;
	struct timespec64 ts = { 1000, 5 };

	/* Must come before the probe, which reads the chip types. With the PHY at base port 24 turned
	   into type 15, one reference time write covers all four PHYs, and the GPIO pin stays
	   untouched. */
	sdk_fake_hw_descp.phy[3].chip = 15;
	kh_raw_ns_set(777);
	pdev = fixture_probe();
	info = kh_ptp_clock();
	sdk_fake_clear_calls();
	KT_EXPECT_EQ(info->settime64(info, &ts), 0);
	KT_EXPECT_EQ(sdk_fake_count_of("drv_generalCtrlGPIO_dataBit_set"), 0);
	KT_EXPECT_EQ(call("rtk_time_portRefTime_set", 0)->args[1], MASK15 | MASK22);
	KT_EXPECT_EQ(call("rtk_time_portRefTime_set", 0)->args[3], 1000);
	KT_EXPECT_EQ(call("rtk_time_portRefTime_set", 0)->args[4], 5);
	KT_EXPECT_EQ(call("rtk_time_portPtpBcastOper_set", 0)->args[3], 3);
	/* The offset is chip time minus raw time: 1000 s and 5 ns, less the 777 ns the raw clock
	   shows. */
	KT_EXPECT_EQ(fixture_priv(pdev)->offset, 1000000000005LL - 777);
	fixture_remove(pdev);
}

/* Shared between the hook and the case: whether the set was made in this round, and what it
   answered. The case clears the flag before arming the hook. */
static bool settime_ran;
static int settime_result;

/* Once the clock is there, user space sets it, once. */
static void settime_once(void *unused)
{
	struct ptp_clock_info *info = kh_ptp_clock();
	struct timespec64 ts = { 1000, 5 };

	/* Early points of the probe come before registration, when there is no clock to set; the hook
	   then leaves the flag down so that the round is not judged. */
	if (!info || settime_ran)
		return;
	settime_result = info->settime64(info, &ts);
	settime_ran = true;
}

/* Set-up zeroes the PHYs, and a time set by user space right after registration must not be lost
   to that. Each round probes afresh with the set made one point later. */
KT_CASE(a_settime_as_soon_as_the_clock_is_registered_outlasts_set_up)
{
	unsigned int at;

	for (at = 1;; at++) {
		struct platform_device *pdev;
		struct ptp_clock_info *info;
		struct timespec64 ts = { 0, 0 };
		unsigned int runs;

		kh_reset();
		kt_context("settime at point %u of the probe", at);
		settime_ran = false;
		kh_interleave(at, settime_once, NULL);
		pdev = fixture_probe();
		/* Read before the hook is disarmed. Zero means that the probe ended before reaching this
		   point, so all its points have been tried. */
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		info = kh_ptp_clock();
		/* A round proves something only if the clock was there and took the new time; the others
		   pass without a check. */
		if (settime_ran && settime_result == 0 && info) {
			KT_EXPECT_EQ(info->gettime64(info, &ts), 0);
			KT_EXPECT_EQ(ts.tv_sec, 1000);
			KT_EXPECT_EQ(ts.tv_nsec, 5);
		}
		fixture_remove(pdev);
		if (!runs)
			break;
	}
	/* Guards against a loop that ends at once: if the hook never ran, the first round would break
	   out and nothing would have been tested. */
	KT_EXPECT_TRUE(at > 2);
}

KT_CASE(settime_refuses_a_time_the_clock_cannot_hold)
{
	/* The bound lies at 2^63 ns: 9223372036 s plus 854775808 ns is 9223372036854775808, one more
	   than an s64 holds. Nanoseconds of 10^9 or more are refused, not carried into the seconds, as
	   the row with 1999999999 shows. */
	static const struct {
		s64 sec;
		long nsec;
		int result;
	} rows[] = {
		{ -1, 0, -EINVAL },
		{ 0, -1, -EINVAL },
		{ 0, 1000000000, -EINVAL },
		{ 5, 1999999999, -EINVAL },
		/* seconds x 10^9 plus the nanoseconds no longer fit a signed 64-bit count */
		{ 9223372036LL, 854775808, -EINVAL },
		{ 9223372037LL, 0, -EINVAL },
		{ 9223372036854775807LL, 0, -EINVAL },
		{ -9223372036854775807LL - 1, 0, -EINVAL },
		{ 0, 0, 0 },
		{ 0, 999999999, 0 },
		{ 9223372035LL, 999999999, 0 },
	};
	struct platform_device *pdev = fixture_probe();
	struct ptp_clock_info *info = kh_ptp_clock();
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct timespec64 ts = { rows[r].sec, rows[r].nsec };

		kt_context("%lld s %ld ns", (long long)rows[r].sec, rows[r].nsec);
		sdk_fake_clear_calls();
		KT_EXPECT_EQ(info->settime64(info, &ts), rows[r].result);
		/* A refusal has to come before the first chip write, or the PHYs would be left with part
		   of a time that was answered as an error. */
		if (rows[r].result)
			KT_EXPECT_EQ(sdk_fake_call_count(), 0);
		else
			KT_EXPECT_EQ(call("rtk_time_portRefTime_set", 0)->args[3], rows[r].sec);
	}
	fixture_remove(pdev);
}

/* Setting the time takes several chip calls; an error in any of the three named here must come
   back as -EIO. */
KT_CASE(settime_failures_answer_eio)
{
	static const char *const failing[] = { "rtk_time_portPtpOper_set", "rtk_time_portRefTime_set",
					       "rtk_time_portPtpBcastOper_set" };
	size_t r;

	for (r = 0; r < ARRAY_SIZE(failing); r++) {
		struct platform_device *pdev;
		struct ptp_clock_info *info;
		struct timespec64 ts = { 10, 0 };

		kh_reset();
		kt_context("%s", failing[r]);
		pdev = fixture_probe();
		info = kh_ptp_clock();
		/* Scripted after the probe, because set-up makes the same three calls and would meet the
		   error first. */
		sdk_fake_script(failing[r], 1, 0xF001);
		KT_EXPECT_EQ(info->settime64(info, &ts), -EIO);
		fixture_remove(pdev);
	}
}

KT_CASE(gettime_and_the_offset)
{
	struct platform_device *pdev = fixture_probe();
	struct ptp_clock_info *info = kh_ptp_clock();
	struct timespec64 ts;

	/* Straight after set-up, with no time put into the chip's clock, a read answers -EBUSY. */
	KT_EXPECT_EQ(info->gettime64(info, &ts), -EBUSY);
	sdk_fake_time.ref_time[0].sec = 50;
	sdk_fake_time.ref_time[0].nsec = 7;
	kh_raw_ns_set(1000);
	KT_EXPECT_EQ(info->gettime64(info, &ts), 0);
	KT_EXPECT_EQ(ts.tv_sec, 50);
	KT_EXPECT_EQ(ts.tv_nsec, 7);
	/* A successful read has a side effect: it notes the offset, here 50000000007 - 1000 =
	   49999999007, and the raw time it was taken at, from which the worker judges the age of the
	   last sync. */
	KT_EXPECT_EQ(fixture_priv(pdev)->offset, 50000000007LL - 1000);
	KT_EXPECT_EQ(fixture_priv(pdev)->last_sync, 1000);
	sdk_fake_script("rtk_time_portRefTime_get", 1, 0xF001);
	KT_EXPECT_EQ(info->gettime64(info, &ts), -EBUSY);
	fixture_remove(pdev);
}

KT_CASE(crosststamp_saturates_beyond_the_largest_second)
{
	/* The device time is a signed 64-bit nanosecond count. 9223372035 s with 999999999 ns still
	   converts exactly; from second 9223372036 on the result is KTIME_MAX, even with zero
	   nanoseconds. */
	static const struct {
		u64 sec;
		u32 nsec;
		s64 device;
	} rows[] = {
		{ 9223372035ULL, 999999999, 9223372035999999999LL },
		{ 9223372036ULL, 0, KTIME_MAX },
		{ 12, 1500000000, 12500000000LL },
	};
	struct platform_device *pdev = fixture_probe();
	struct ptp_clock_info *info = kh_ptp_clock();
	struct system_device_crosststamp cts;
	size_t r;

	/* Two different values, so that a mix-up of the raw and the real system time would show. */
	kh_raw_ns_set(11);
	kh_real_ns_set(22);
	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kt_context("row %zu", r);
		sdk_fake_time.ref_time[0].sec = rows[r].sec;
		sdk_fake_time.ref_time[0].nsec = rows[r].nsec;
		KT_EXPECT_EQ(info->getcrosststamp(info, &cts), 0);
		KT_EXPECT_EQ(cts.device, rows[r].device);
		KT_EXPECT_EQ(cts.sys_realtime, 22);
		KT_EXPECT_EQ(cts.sys_monoraw, 11);
	}
	/* The same chip read error answers -EIO here, where gettime64 answers -EBUSY. */
	sdk_fake_script("rtk_time_portRefTime_get", 1, 0xF001);
	KT_EXPECT_EQ(info->getcrosststamp(info, &cts), -EIO);
	fixture_remove(pdev);
}

KT_CASE(worker_resynchronises_after_three_seconds)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	struct ptp_clock_info *info = kh_ptp_clock();
	struct ptp_clock_request request = { PTP_CLK_REQ_EXTTS, 0 };

	sdk_fake_time.ref_time[0].sec = 100;
	/* One nanosecond short of three seconds since the last sync: the worker must not read the
	   chip. At exactly three seconds it must. */
	kh_raw_ns_set(2999999999LL);
	sdk_fake_clear_calls();
	/* A negative return tells the PTP core not to schedule the worker again by itself; it next
	   runs when a frame or another caller asks for it. */
	KT_EXPECT_EQ(info->do_aux_work(info), -1);
	KT_EXPECT_EQ(sdk_fake_count_of("rtk_time_portRefTime_get"), 0);
	kh_raw_ns_set(3000000000LL);
	KT_EXPECT_EQ(info->do_aux_work(info), -1);
	KT_EXPECT_EQ(sdk_fake_count_of("rtk_time_portRefTime_get"), 1);
	/* 100 s on the chip less 3 s on the raw clock leaves an offset of 97 s. */
	KT_EXPECT_EQ(priv->offset, 100000000000LL - 3000000000LL);
	KT_EXPECT_EQ(priv->last_sync, 3000000000LL);
	KT_EXPECT_EQ(info->enable(info, &request, 1), 0);
	KT_EXPECT_EQ(fixture_log_count("[rtl93xx_ptp_enable]: PHC [0]\n"), 1);
	fixture_remove(pdev);
}

KT_CASE(ts_info_and_capability)
{
	struct platform_device *pdev;
	struct dsa_switch *ds;
	struct ethtool_ts_info ts;
	struct hwtstamp_config config = { 0, 1, 12 };
	struct ifreq ifr;

	/* Leaves port 5 without a PHY type that can timestamp; done before the probe so that the
	   driver sees it. */
	unitMapStruct[0].phyType[5] = 0;
	pdev = fixture_probe();
	ds = kh_dsa_registered();
	memset(&ts, 0, sizeof(ts));
	KT_EXPECT_EQ(ds->ops->get_ts_info(ds, 3, &ts), 0);
	/* 0x45 is hardware transmit, hardware receive and raw hardware timestamps (bits 0, 2 and 6). */
	KT_EXPECT_EQ(ts.so_timestamping, 0x45);
	KT_EXPECT_EQ(ts.phc_index, 0);
	KT_EXPECT_EQ(ts.tx_types, 3);
	/* 0x1241 has bits 0, 6, 9 and 12, the four filter values that the set operation stores. */
	KT_EXPECT_EQ(ts.rx_filters, 0x1241);
	KT_EXPECT_EQ(ds->ops->get_ts_info(ds, 5, &ts), -EOPNOTSUPP);
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_data = (void *)&config;
	KT_EXPECT_EQ(ds->ops->port_hwtstamp_set(ds, 5, &ifr), -EOPNOTSUPP);
	/* Reading the configuration of a port that cannot timestamp succeeds and reports everything
	   off; config held 1 and 12 before, so the zero sum shows that it was overwritten. */
	KT_EXPECT_EQ(ds->ops->port_hwtstamp_get(ds, 5, &ifr), 0);
	KT_EXPECT_EQ(config.tx_type + config.rx_filter + config.flags, 0);
	fixture_remove(pdev);
}

KT_CASE(hwtstamp_set_maps_filters_and_writes_the_port)
{
	/* A request for one message type is widened to the event filter of its group: 6 to 8 store 6,
	   9 to 11 store 9, 12 to 14 store 12. Filters outside those groups, other than 0, and transmit
	   type 2 are out of range. flags stands last so that rows without it get zero. */
	static const struct {
		int tx_type;
		int rx_filter;
		int result;
		int stored;
		unsigned int flags;
	} rows[] = {
		{ 1, 0, 0, 0 },
		{ 0, 6, 0, 6 },   { 0, 7, 0, 6 },   { 0, 8, 0, 6 },
		{ 1, 9, 0, 9 },   { 1, 10, 0, 9 },  { 1, 11, 0, 9 },
		{ 0, 12, 0, 12 }, { 0, 13, 0, 12 }, { 0, 14, 0, 12 },
		{ 0, 1, -ERANGE, 0 }, { 0, 2, -ERANGE, 0 }, { 0, 3, -ERANGE, 0 }, { 0, 15, -ERANGE, 0 },
		{ 2, 0, -ERANGE, 0 },
		/* flags are reserved: any set one is refused, as mainline drivers do */
		{ 1, 9, -EINVAL, 0, 1 }, { 0, 0, -EINVAL, 0, 0x80000000u },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct dsa_switch *ds;
		struct hwtstamp_config config = { (int)rows[r].flags, rows[r].tx_type, rows[r].rx_filter };
		struct ifreq ifr;
		/* One switch on the chip serves both directions, so it is on when either transmit stamping
		   or a receive filter is asked for. */
		bool on = rows[r].tx_type == 1 || rows[r].stored != 0;

		/* A fresh probe for each row; otherwise the configuration stored by an earlier row could
		   hide a write that this row fails to make. */
		kh_reset();
		kt_context("tx %d filter %d flags 0x%x", rows[r].tx_type, rows[r].rx_filter, rows[r].flags);
		pdev = fixture_probe();
		ds = kh_dsa_registered();
		sdk_fake_clear_calls();
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_data = (void *)&config;
		KT_EXPECT_EQ(ds->ops->port_hwtstamp_set(ds, 25, &ifr), rows[r].result);
		if (rows[r].result) {
			/* A refused request leaves both the chip and the stored configuration as they were. */
			KT_EXPECT_EQ(sdk_fake_call_count(), 0);
			KT_EXPECT_EQ(fixture_priv(pdev)->ptp_port[25].config.rx_filter, 0);
		} else {
			char names[1024];

			/* The widened filter is handed back in the caller's structure, so user space learns
			   what it really got. */
			KT_EXPECT_EQ(config.rx_filter, rows[r].stored);
			KT_EXPECT_EQ(fixture_priv(pdev)->ptp_port[25].config.rx_filter, rows[r].stored);
			KT_EXPECT_STREQ(fixture_call_names(0, names, sizeof(names)),
					"rtk_time_portPtpMacAddr_set,rtk_time_portPtpMacAddrRange_set,"
					"rtk_trap_portMgmtFrameAction_set,rtk_time_portPtpEnable_set,"
					"rtk_time_portPtpInterruptEnable_set,rtk_port_linkDownPowerSavingEnable_set");
			/* port 25 is of type 22: a zero PTP MAC, power saving off */
			KT_EXPECT_EQ(call("rtk_time_portPtpMacAddr_set", 0)->args[2], 0);
			KT_EXPECT_EQ(call("rtk_trap_portMgmtFrameAction_set", 0)->args[2], 9);
			/* PTP frames are trapped for the sake of receive stamping only: with transmit stamping
			   alone the action is 0. */
			KT_EXPECT_EQ(call("rtk_trap_portMgmtFrameAction_set", 0)->args[3], rows[r].stored ? 2 : 0);
			KT_EXPECT_EQ(call("rtk_time_portPtpEnable_set", 0)->args[2], on);
			KT_EXPECT_EQ(call("rtk_time_portPtpInterruptEnable_set", 0)->args[2], on);
			/* The PHY mutex covers the time calls but is not held around the trap call. */
			KT_EXPECT_EQ(call("rtk_time_portPtpEnable_set", 0)->phy_mutex_held, 1);
			KT_EXPECT_EQ(call("rtk_trap_portMgmtFrameAction_set", 0)->phy_mutex_held, 0);
		}
		fixture_remove(pdev);
	}
}

KT_CASE(hwtstamp_set_on_a_type_15_port_and_its_failures)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	struct hwtstamp_config config = { 0, 1, 9 };
	struct ifreq ifr;

	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_data = (void *)&config;
	KT_EXPECT_EQ(ds->ops->port_hwtstamp_set(ds, 3, &ifr), 0);
	/* Unlike a type-22 port, a type-15 port gets a PTP MAC address other than zero, and its power
	   saving setting is left alone. */
	KT_EXPECT_EQ(call("rtk_time_portPtpMacAddr_set", 0)->args[2], 0x00e04c930001LL);
	KT_EXPECT_EQ(sdk_fake_count_of("rtk_port_linkDownPowerSavingEnable_set"), 0);
	sdk_fake_script("rtk_time_portPtpInterruptEnable_set", 1, 0xF001);
	KT_EXPECT_EQ(ds->ops->port_hwtstamp_set(ds, 3, &ifr), -EBUSY);
	/* Makes the copy from or to user space fail, so both operations have to report -EFAULT. */
	kh_fail_user_copy(1);
	KT_EXPECT_EQ(ds->ops->port_hwtstamp_set(ds, 3, &ifr), -EFAULT);
	kh_fail_user_copy(1);
	KT_EXPECT_EQ(ds->ops->port_hwtstamp_get(ds, 3, &ifr), -EFAULT);
	fixture_remove(pdev);
}

/* A received frame: Ethernet header at the mac header, data after it. */
static struct sk_buff *frame(const u8 *bytes, unsigned int len)
{
	struct sk_buff *skb = alloc_skb(len, 0);

	memcpy(skb_put(skb, len), bytes, len);
	skb->mac_header = skb->head;
	/* Moves data past the 14 header bytes and shortens len to match, the state in which a driver
	   hands a frame up the stack; the PTP header has to be found from the mac header. */
	skb->data = skb->head + 14;
	skb->len = len - 14;
	return skb;
}

/* A PTP frame with its header at offset: message type, sequence number, partial timestamp. */
static struct sk_buff *ptp_frame(unsigned int offset, unsigned int len, u8 msg_type, u16 seq, u32 partial)
{
	u8 bytes[200];

	memset(bytes, 0, sizeof(bytes));
	/* Reads as IPv4 with a 20-byte header. With the PTP header at offset 14, the message type
	   replaces it. */
	bytes[14] = 0x45;
	if (offset + 34 <= sizeof(bytes)) {
		bytes[offset] = msg_type;
		bytes[offset + 16] = partial >> 24;
		bytes[offset + 17] = partial >> 16;
		bytes[offset + 18] = partial >> 8;
		bytes[offset + 19] = partial;
		bytes[offset + 30] = seq >> 8;
		bytes[offset + 31] = seq;
	}
	return frame(bytes, len);
}

KT_CASE(header_offsets_by_class)
{
	/* The offsets add up the headers in front: 14 for Ethernet, 4 for a VLAN tag, 20 for IPv4 or
	   40 for IPv6, 8 for UDP. Plain IPv4 gives 14 + 20 + 8 = 42; a header length field of 6 means
	   24 bytes and gives 46; tagged IPv6 gives 14 + 4 + 40 + 8 = 66. */
	static const struct {
		const char *what;
		unsigned int type;
		u8 ihl;
		unsigned int offset;
	} rows[] = {
		{ "layer 2", PTP_CLASS_V2 | PTP_CLASS_L2, 5, 14 },
		{ "layer 2 tagged", PTP_CLASS_V2 | PTP_CLASS_L2 | PTP_CLASS_VLAN, 5, 18 },
		{ "IPv4", PTP_CLASS_V2 | PTP_CLASS_IPV4, 5, 42 },
		{ "IPv4 with options", PTP_CLASS_V2 | PTP_CLASS_IPV4, 6, 46 },
		{ "IPv6", PTP_CLASS_V2 | PTP_CLASS_IPV6, 5, 62 },
		{ "IPv6 tagged", PTP_CLASS_V2 | PTP_CLASS_IPV6 | PTP_CLASS_VLAN, 5, 66 },
	};
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		unsigned int o = rows[r].offset;
		struct sk_buff *skb;
		u8 bytes[200];

		kt_context("%s", rows[r].what);
		/* exactly long enough, with the sequence number where the header must be */
		memset(bytes, 0, sizeof(bytes));
		/* The IP version and header length, behind the tag if there is one. In the layer 2 rows
		   this is the PTP header's first byte, and the next line overwrites it. */
		bytes[14 + ((rows[r].type & PTP_CLASS_VLAN) ? 4 : 0)] = 0x40 | rows[r].ihl;
		bytes[o] = 0x02;
		/* A different sequence number in each row, so a header looked for at the wrong offset
		   shows up in the chip lookup below. */
		bytes[o + 31] = (u8)(r + 1);
		skb = frame(bytes, o + 34);
		KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, 3, skb, rows[r].type), true);
		KT_ASSERT_EQ(kh_ptp_run_worker(), 1);
		/* Calls are not cleared between rows, so the count grows by one per row and the row's own
		   call has index r. */
		KT_ASSERT_EQ(sdk_fake_count_of("rtk_time_portPtpRxTimestamp_get"), r + 1);
		KT_EXPECT_EQ(call("rtk_time_portPtpRxTimestamp_get", r)->args[2], 2);
		KT_EXPECT_EQ(call("rtk_time_portPtpRxTimestamp_get", r)->args[3], r + 1);
		/* one byte short: no header, the frame goes on without a timestamp */
		skb = frame(bytes, o + 33);
		KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, 3, skb, rows[r].type), false);
		/* An answer of false leaves the frame with the caller, who has to free it; an accepted
		   frame belongs to the driver. */
		kfree_skb(skb);
	}
	KT_EXPECT_EQ(kh_delivered_count(), ARRAY_SIZE(rows));
	fixture_remove(pdev);
}

KT_CASE(received_frames_get_their_timestamps)
{
	/* Type-22 ports deliver the low two bits of the seconds in bits 31 and 30, and the nanoseconds
	   below them. The driver takes the latest matching second not after now: at 1000.9 s, where
	   1000 mod 4 is 0, the value 3 means 999 s, 0 means 1000 s and 1 means 997 s. Type-15 ports
	   look the time up in the chip; port 4 has no entry there and gets 0. */
	static const struct {
		int port;
		u32 partial;
		s64 expected;
	} rows[] = {
		{ 25, 3U << 30 | 100, 999000000100LL },
		{ 25, 0U << 30 | 100, 1000000000100LL },
		{ 26, 1U << 30 | 999999999, 997999999999LL },
		{ 3, 0, 42000000017LL },
		{ 4, 0, 0 },
	};
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	struct dsa_switch *ds = kh_dsa_registered();
	size_t r;

	/* the clock reads 1000.9 s now */
	kh_raw_ns_set(100);
	priv->offset = 1000900000000LL - 100;
	/* Port 3, message type 1, sequence number 77, received at 42 s and 17 ns. */
	sdk_fake_time.rx[0] = (struct sdk_fake_rx_timestamp){ 3, 1, 77, { 42, 17 } };
	sdk_fake_time.rx_count = 1;
	for (r = 0; r < ARRAY_SIZE(rows); r++)
		KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, rows[r].port,
						   ptp_frame(14, 60, 1, 77, rows[r].partial),
						   PTP_CLASS_V2 | PTP_CLASS_L2), true);
	/* back-to-back frames schedule the worker once */
	KT_EXPECT_EQ(kh_ptp_schedules(), 1);
	KT_EXPECT_EQ(kh_ptp_run_worker(), 1);
	KT_ASSERT_EQ(kh_delivered_count(), ARRAY_SIZE(rows));
	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kt_context("frame %zu", r);
		/* Frames are handed up in the order they arrived, so the index of a delivered frame is
		   also that of its row. */
		KT_EXPECT_EQ(kh_delivered_at(r)->hwtstamp, rows[r].expected);
	}
	KT_EXPECT_EQ(atomic_read(&priv->aux_pending), 0);
	/* the next frame schedules again */
	KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, 3, ptp_frame(14, 60, 1, 78, 0), PTP_CLASS_V2 | PTP_CLASS_L2), true);
	KT_EXPECT_EQ(kh_ptp_schedules(), 2);
	KT_EXPECT_EQ(kh_ptp_run_worker(), 1);
	fixture_remove(pdev);
}

KT_CASE(a_frame_arriving_while_the_worker_drains_runs_it_again)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	struct dsa_switch *ds = kh_dsa_registered();
	struct ptp_clock_info *info = kh_ptp_clock();

	KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, 3, ptp_frame(14, 60, 1, 1, 0), PTP_CLASS_V2 | PTP_CLASS_L2), true);
	/* the worker has taken the flag down; a frame lands before it checks the queue again */
	KT_EXPECT_EQ(info->do_aux_work(info), -1);
	/* Raising the flag by hand plays a worker that is already scheduled: the frame is queued but
	   the schedule count stays at 1. */
	atomic_set(&priv->aux_pending, 1);
	KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, 3, ptp_frame(14, 60, 1, 2, 0), PTP_CLASS_V2 | PTP_CLASS_L2), true);
	KT_EXPECT_EQ(kh_ptp_schedules(), 1);
	atomic_set(&priv->aux_pending, 0);
	/* The second run must find the frame in the queue although no schedule of its own was counted
	   for it. */
	KT_EXPECT_EQ(info->do_aux_work(info), -1);
	KT_EXPECT_EQ(kh_delivered_count(), 2);
	fixture_remove(pdev);
}

static void a_frame_arrives_on_port_3(void *unused)
{
	kh_dsa_receive_ptp_frame(3, ptp_frame(14, 60, 1, 2, 0), PTP_CLASS_V2 | PTP_CLASS_L2);
}

/*
 * The worker takes its flag down and looks at the queue again while a frame arrives on another processor:
 * whatever each side sees of the other's store, the frame is handed up by this run or the next one.
 */
KT_CASE(a_frame_arriving_at_any_point_of_the_workers_run_is_never_left_waiting)
{
	/* Each round starts with one queued frame and lets the second arrive one point later in the
	   worker's run. */
	unsigned int at;

	for (at = 1;; at++) {
		struct platform_device *pdev;
		unsigned int runs;

		kh_reset();
		kt_context("a frame at point %u of the worker's run", at);
		pdev = fixture_probe();
		KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, ptp_frame(14, 60, 1, 1, 0), PTP_CLASS_V2 | PTP_CLASS_L2));
		kh_interleave(at, a_frame_arrives_on_port_3, NULL);
		kh_ptp_run_worker();
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		/* The second run picks up the frame if the first one had already finished with the queue.
		   Its result is not checked, since the first run may have delivered both. */
		if (runs)
			kh_ptp_run_worker();
		/* One frame from before the run, plus one for the hook if it ran; in the last round it did
		   not and the count is 1. */
		KT_EXPECT_EQ(kh_delivered_count(), 1 + runs);
		fixture_remove(pdev);
		if (!runs)
			break;
	}
	KT_EXPECT_TRUE(at > 4);
}

/* Frames from the network faster than the worker drains them: the queue stays small, the rest go on at once. */
KT_CASE(a_flood_of_ptp_frames_queues_no_more_than_the_bound)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	/* More frames than the queue can hold, with the worker not run in between; the bound comes
	   from the driver's own constant. */
	const unsigned int flood = 200, bound = RTL93XX_RX_TS_QUEUE_LEN;
	unsigned int i;

	/* The answer is true for a queued frame and for one passed on at once, so what became of each
	   is read from the counters. */
	for (i = 0; i < flood; i++)
		KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, ptp_frame(14, 60, 1, (u16)i, 0), PTP_CLASS_V2 | PTP_CLASS_L2));
	KT_EXPECT_EQ(skb_queue_len(&priv->rx_ts_queue), bound);
	KT_EXPECT_EQ(priv->rx_ts_overflow, flood - bound);
	/* those beyond the bound went up at once, without a timestamp */
	KT_ASSERT_EQ(kh_delivered_count(), flood - bound);
	KT_EXPECT_EQ(kh_delivered_at(0)->hwtstamp, 0);
	KT_EXPECT_EQ(kh_ptp_run_worker(), 1);
	KT_EXPECT_EQ(kh_delivered_count(), flood);
	/* One chip lookup for each queued frame, none for those passed on. */
	KT_EXPECT_EQ(sdk_fake_count_of("rtk_time_portPtpRxTimestamp_get"), bound);
	/* drained, the queue takes frames again */
	KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, ptp_frame(14, 60, 1, 1, 0), PTP_CLASS_V2 | PTP_CLASS_L2));
	KT_EXPECT_EQ(skb_queue_len(&priv->rx_ts_queue), 1);
	KT_EXPECT_EQ(priv->rx_ts_overflow, flood - bound);
	fixture_remove(pdev);
}

/* Each frame passed on untimed is counted; the warning of it comes at most ten times in five seconds. */
KT_CASE(frames_passed_on_untimed_are_warned_of_at_a_limited_rate)
{
	struct platform_device *pdev;
	/* The messages expected further down are written out for a bound of 32: 60 - 32 = 28 frames
	   are passed on, and one more makes 29. A change of the bound needs new numbers there. */
	const unsigned int flood = 60, bound = RTL93XX_RX_TS_QUEUE_LEN;
	char text[128];
	unsigned int i;

	/* a limit takes jiffies 0 for "not begun", as 4.19's does */
	kh_jiffies_set(1000);
	pdev = fixture_probe();
	for (i = 0; i < flood; i++)
		KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, ptp_frame(14, 60, 1, (u16)i, 0), PTP_CLASS_V2 | PTP_CLASS_L2));
	for (i = 1; i <= flood - bound; i++) {
		snprintf(text, sizeof(text),
			 "port 3: receive timestamp queue full, PTP frame passed on without timestamp (%u so far)\n", i);
		kt_context("%s", text);
		/* Warnings 1 to 10 appear once each, 11 to 28 not at all, though the running count in the
		   text goes on. */
		KT_EXPECT_EQ(fixture_log_count(text), i <= 10);
	}
	kt_context("%s", "");
	/* One tick past the five-second window, so the next warning opens a new one and first reports
	   how many were held back: 28 - 10 = 18. */
	kh_jiffies_advance(5 * HZ + 1);
	/* The worker has not run, so the queue is still full and this frame is the 29th passed on. */
	KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, ptp_frame(14, 60, 1, 1, 0), PTP_CLASS_V2 | PTP_CLASS_L2));
	KT_EXPECT_EQ(fixture_log_count("rtl93xx_port_rxtstamp: 18 callbacks suppressed\n"), 1);
	KT_EXPECT_EQ(fixture_log_count("port 3: receive timestamp queue full, PTP frame passed on without timestamp "
				       "(29 so far)\n"), 1);
	KT_EXPECT_EQ(fixture_priv(pdev)->rx_ts_overflow, 29);
	fixture_remove(pdev);
}

/* Keeps the change to one per round, and tells the case whether it still has to make the change
   itself. */
static bool change_made;

/* Another user sets the clock to 2000 s, once. */
static void set_to_2000_s(void *unused)
{
	struct ptp_clock_info *info = kh_ptp_clock();
	struct timespec64 ts = { 2000, 0 };

	if (change_made)
		return;
	KT_EXPECT_EQ(info->settime64(info, &ts), 0);
	change_made = true;
}

/* Another user steps the clock on by 1000 s, once. */
static void step_by_1000_s(void *unused)
{
	struct ptp_clock_info *info = kh_ptp_clock();

	if (change_made)
		return;
	/* From the 1000 s the case puts on the chip, this step ends at the same 2000 s as the set
	   does, so one expectation fits both. */
	KT_EXPECT_EQ(info->adjtime(info, 1000000000000LL), 0);
	change_made = true;
}

static void read_by_gettime(void)
{
	struct ptp_clock_info *info = kh_ptp_clock();
	struct timespec64 ts;

	KT_EXPECT_EQ(info->gettime64(info, &ts), 0);
}

/* The worker, run for a frame, resynchronises: its last sync is older than three seconds. */
static void read_by_the_worker(void)
{
	KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, ptp_frame(14, 60, 1, 1, 0), PTP_CLASS_V2 | PTP_CLASS_L2));
	KT_EXPECT_EQ(kh_ptp_run_worker(), 1);
}

/*
 * The clock reads 1000 s when a read of it notes the offset and another user sets or steps it to 2000 s
 * meanwhile: whichever comes first, the offset left is that of 2000 s.
 */
KT_CASE(a_read_of_the_clock_never_notes_an_offset_older_than_a_change)
{
	/* Pairs the two ways an offset is noted, by a read and by the worker, with the two ways the
	   clock is changed. */
	static const struct {
		const char *what;
		void (*read)(void);
		kh_other_fn change;
	} rows[] = {
		{ "gettime against settime", read_by_gettime, set_to_2000_s },
		{ "gettime against adjtime", read_by_gettime, step_by_1000_s },
		{ "the worker against settime", read_by_the_worker, set_to_2000_s },
		{ "the worker against adjtime", read_by_the_worker, step_by_1000_s },
	};
	/* Ten seconds, more than the three after which the worker resynchronises, so the worker rows
	   really do read the clock. */
	const s64 raw = 10000000000LL;
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		unsigned int at;

		for (at = 1;; at++) {
			struct platform_device *pdev;
			unsigned int runs;

			kh_reset();
			kt_context("%s at point %u", rows[r].what, at);
			pdev = fixture_probe();
			kh_raw_ns_set(raw);
			sdk_fake_time.ref_time[0].sec = 1000;
			change_made = false;
			kh_interleave(at, rows[r].change, NULL);
			rows[r].read();
			runs = kh_interleave_runs();
			kh_interleave(0, NULL, NULL);
			/* past the read's last point: the change comes after it */
			if (!change_made)
				rows[r].change(NULL);
			/* 2000 s less 10 s, that is 1990 s. A read that fetched 1000 s before the change and
			   stored its offset after it would leave 990 s. */
			KT_EXPECT_EQ(fixture_priv(pdev)->offset, 2000000000000LL - raw);
			fixture_remove(pdev);
			if (!runs)
				break;
		}
		KT_EXPECT_TRUE(at > 2);
	}
}

/* Once the clock is there, user space reads it, once. */
static bool gettime_ran;

static void gettime_once(void *unused)
{
	struct ptp_clock_info *info = kh_ptp_clock();
	struct timespec64 ts;

	if (!info || gettime_ran)
		return;
	/* The answer is not checked: what counts is the offset that the read leaves behind. */
	info->gettime64(info, &ts);
	gettime_ran = true;
}

/*
 * The chip still holds the time of an earlier load when the clock is registered; a read of it before the
 * set-up has zeroed the PHYs must not leave its offset behind for the partial timestamps of type-22 ports.
 */
KT_CASE(a_gettime_during_set_up_leaves_no_offset_of_the_time_before)
{
	unsigned int at;

	for (at = 1;; at++) {
		struct platform_device *pdev;
		unsigned int runs;

		kh_reset();
		kt_context("gettime at point %u of the probe", at);
		kh_raw_ns_set(5000000000LL);
		/* The time of the earlier load, far from the zero that set-up writes. */
		sdk_fake_time.ref_time[0].sec = 1000;
		gettime_ran = false;
		kh_interleave(at, gettime_once, NULL);
		pdev = fixture_probe();
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		/* half a second after set-up the clock reads half a second */
		kh_raw_ns_set(5500000000LL);
		sdk_fake_time.ref_time[0] = (rtk_time_timeStamp_t){ 0, 500000000 };
		KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(25, ptp_frame(14, 60, 1, 1, 100), PTP_CLASS_V2 | PTP_CLASS_L2));
		KT_EXPECT_EQ(kh_ptp_run_worker(), 1);
		KT_ASSERT_EQ(kh_delivered_count(), 1);
		/* With the offset of set-up, now is 0.5 s and the partial value 100 means second 0, so the
		   stamp is 100 ns. An offset left by the early read would put now near 1000.5 s and give
		   1000000000100. */
		KT_EXPECT_EQ(kh_delivered_at(0)->hwtstamp, 100);
		fixture_remove(pdev);
		if (!runs)
			break;
	}
	KT_EXPECT_TRUE(at > 2);
}

/* Transmit stamping is marked as in progress only when the sender asked for a hardware stamp and
   the frame is classified as PTP; the three calls try neither, the first alone, then both
   conditions. */
KT_CASE(transmitted_frames_are_only_marked)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	struct sk_buff *skb = ptp_frame(14, 60, 0, 1, 0);

	KT_EXPECT_EQ(ds->ops->port_txtstamp(ds, 3, skb, PTP_CLASS_V2 | PTP_CLASS_L2), false);
	KT_EXPECT_EQ(skb_shinfo(skb)->tx_flags, 0);
	skb_shinfo(skb)->tx_flags = SKBTX_HW_TSTAMP;
	KT_EXPECT_EQ(ds->ops->port_txtstamp(ds, 3, skb, PTP_CLASS_NONE), false);
	KT_EXPECT_EQ(skb_shinfo(skb)->tx_flags, SKBTX_HW_TSTAMP);
	KT_EXPECT_EQ(ds->ops->port_txtstamp(ds, 3, skb, PTP_CLASS_V2 | PTP_CLASS_L2), false);
	KT_EXPECT_EQ(skb_shinfo(skb)->tx_flags, SKBTX_HW_TSTAMP | SKBTX_IN_PROGRESS);
	/* port_txtstamp answered false each time, so the frame still belongs to the test. */
	kfree_skb(skb);
	fixture_remove(pdev);
}

/* The worker does not run before removal, so both frames are still queued when the driver goes.
   They must be dropped, not handed up to ports that are being taken down. */
KT_CASE(remove_unregisters_the_clock_and_frees_queued_frames)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();

	KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, 3, ptp_frame(14, 60, 1, 1, 0), PTP_CLASS_V2 | PTP_CLASS_L2), true);
	KT_EXPECT_EQ(ds->ops->port_rxtstamp(ds, 4, ptp_frame(14, 60, 1, 2, 0), PTP_CLASS_V2 | PTP_CLASS_L2), true);
	fixture_remove(pdev);
	KT_EXPECT_TRUE(kh_ptp_clock() == NULL);
	KT_EXPECT_EQ(kh_delivered_count(), 0);
}

/* Counts wrong answers from the hook and is cleared at the start of each round. */
static unsigned int answered_without_clock;

/* ethtool -T and SIOCSHWTSTAMP on lan3, counted when they answer as if there were a clock to stamp with. */
static void timestamping_asked_for(void *unused)
{
	struct hwtstamp_config config = { 0, 1, 12 };
	struct ethtool_ts_info ts;
	size_t before = sdk_fake_call_count();

	/* While the clock exists, timestamping may rightly be offered; only the time after its exit is
	   judged. */
	if (kh_ptp_clock())
		return;
	memset(&ts, 0, sizeof(ts));
	/* -ENODEV means that the port itself has gone, which is a proper answer, as is an empty set of
	   capabilities. */
	if (kh_dsa_port_get_ts_info(3, &ts) != -ENODEV && ts.so_timestamping)
		answered_without_clock++;
	/* A request that the driver takes while the clock exists must now fail, and without a chip
	   call, which the count taken on entry shows. */
	if (kh_dsa_port_hwtstamp_set(3, &config) == 0 || sdk_fake_call_count() != before)
		answered_without_clock++;
}

/* Between the clock's exit and the ports' going, no port offers timestamping or programs the chip for it. */
KT_CASE(timestamping_goes_with_the_clock_at_remove)
{
	unsigned int at;

	for (at = 1;; at++) {
		struct platform_device *pdev;
		unsigned int runs;

		kh_reset();
		kt_context("timestamping asked for at point %u of remove", at);
		pdev = fixture_probe();
		answered_without_clock = 0;
		/* Armed after the probe, so the points are counted within the removal alone. */
		kh_interleave(at, timestamping_asked_for, NULL);
		/* Removal and module unload are done separately here, so that the hook is disarmed in
		   between and the leak check comes after both. */
		kh_platform_device_del(pdev);
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		KT_EXPECT_EQ(answered_without_clock, 0);
		fixture_module_unload();
		KT_EXPECT_STREQ(kh_leaks(), "");
		if (!runs)
			break;
	}
	KT_EXPECT_TRUE(at > 2);
}

KT_MAIN(KT(init_registers_the_clock_and_zeroes_every_phy), KT(no_ptp_phy_or_no_registration_leaves_no_clock),
	KT(adjfine_words_for_one_ppm_each_way), KT(adjtime_splits_the_step_and_moves_the_offset),
	KT(settime_with_only_type_15_phys_needs_no_toggle),
	KT(a_settime_as_soon_as_the_clock_is_registered_outlasts_set_up),
	KT(settime_refuses_a_time_the_clock_cannot_hold), KT(settime_failures_answer_eio),
	KT(gettime_and_the_offset), KT(crosststamp_saturates_beyond_the_largest_second),
	KT(worker_resynchronises_after_three_seconds), KT(ts_info_and_capability),
	KT(hwtstamp_set_maps_filters_and_writes_the_port), KT(hwtstamp_set_on_a_type_15_port_and_its_failures),
	KT(header_offsets_by_class), KT(received_frames_get_their_timestamps),
	KT(a_frame_arriving_while_the_worker_drains_runs_it_again),
	KT(a_frame_arriving_at_any_point_of_the_workers_run_is_never_left_waiting),
	KT(a_flood_of_ptp_frames_queues_no_more_than_the_bound),
	KT(frames_passed_on_untimed_are_warned_of_at_a_limited_rate),
	KT(a_read_of_the_clock_never_notes_an_offset_older_than_a_change),
	KT(a_gettime_during_set_up_leaves_no_offset_of_the_time_before), KT(transmitted_frames_are_only_marked),
	KT(remove_unregisters_the_clock_and_frees_queued_frames), KT(timestamping_goes_with_the_clock_at_remove))
