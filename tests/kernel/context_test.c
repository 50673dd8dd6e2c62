/*
 * The contexts a real kernel calls the driver in: the receive softirq (no sleeping, so no SDK call), the
 * transmit path with BH disabled, the PTP worker thread (frames go up with netif_rx_ni), and netlink
 * requests against the bridge's STP switch under RTNL, interleaved at every preemption point of either.
 */
#include <string.h>

#include <linux/ptp_classify.h>
#include <net/genetlink.h>
#include <rtk/stp.h>

#include "harness.h"
#include "dsaport_fixture.h"
#include "dsaport_genl.h"
#include "genl_messages.h"

static void loop_frame(int ingress, int sender)
{
	u8 payload[46];

	fixture_loop_payload(payload, sender);
	KT_EXPECT_TRUE(kh_dsa_receive_loop_frame(ingress, payload));
}

KT_CASE(a_loop_frame_blocks_its_port_from_process_context)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	long warned;

	priv->port[3].lbd_enabled = 1;
	priv->port[5].lbd_enabled = 1;
	sdk_fake_clear_calls();
	loop_frame(3, 5);
	/* the softirq only noted the loop */
	KT_EXPECT_EQ(sdk_fake_call_count(), 0);
	KT_EXPECT_EQ(priv->port[3].blocked, 1);
	kh_run_due_work();
	KT_EXPECT_EQ(sdk_fake_chip.stp_state[3], STP_STATE_BLOCKING);
	KT_EXPECT_EQ(sdk_fake_count_of("rtk_stp_mstpState_set"), 1);
	warned = kh_log_find(0, "LBD: loop detected ingress 3 egress 5, blocking ingress");
	KT_EXPECT_TRUE(warned >= 0);
	/* more frames while blocked write nothing */
	loop_frame(3, 5);
	kh_run_due_work();
	KT_EXPECT_EQ(sdk_fake_count_of("rtk_stp_mstpState_set"), 1);
	kh_jiffies_advance(5000);
	kh_run_due_work();
	KT_EXPECT_EQ(sdk_fake_chip.stp_state[3], STP_STATE_FORWARDING);
	KT_EXPECT_EQ(priv->port[3].blocked, 0);
	KT_EXPECT_TRUE(kh_log_find((size_t)warned, "Loop recover, port 3 state forwarding\n") > warned);
	fixture_remove(pdev);
}

static void loop_frame_on_3(void *unused)
{
	u8 payload[46];

	fixture_loop_payload(payload, 5);
	kh_dsa_receive_loop_frame(3, payload);
}

KT_CASE(a_loop_frame_during_recovery_leaves_chip_and_flag_agreeing)
{
	unsigned int at;

	for (at = 1;; at++) {
		struct platform_device *pdev;
		struct rtl93xx_priv *priv;
		unsigned int runs;

		kh_reset();
		kt_context("frame at point %u of the recovery", at);
		pdev = fixture_probe();
		priv = fixture_priv(pdev);
		priv->port[3].lbd_enabled = 1;
		loop_frame(3, 5);
		kh_run_due_work();
		kh_jiffies_advance(5000);
		kh_interleave(at, loop_frame_on_3, NULL);
		kh_run_due_work();
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		kh_run_due_work();
		KT_EXPECT_EQ(priv->port[3].blocked, sdk_fake_chip.stp_state[3] == STP_STATE_BLOCKING);
		fixture_remove(pdev);
		if (!runs)
			break;
	}
	KT_EXPECT_TRUE(at > 2);
}

KT_CASE(the_ptp_worker_hands_frames_up_from_process_context)
{
	struct platform_device *pdev = fixture_probe();

	KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(24, fixture_ptp_frame(7), PTP_CLASS_V2 | PTP_CLASS_L2));
	KT_EXPECT_EQ(kh_delivered_count(), 0);
	KT_EXPECT_EQ(kh_ptp_run_worker(), 1);
	KT_EXPECT_EQ(kh_delivered_count(), 1);
	fixture_remove(pdev);
}

KT_CASE(a_ptp_frame_sent_is_marked_with_bh_disabled)
{
	struct platform_device *pdev = fixture_probe();
	struct sk_buff *skb = fixture_ptp_frame(9);

	skb_shinfo(skb)->tx_flags = SKBTX_HW_TSTAMP;
	KT_EXPECT_EQ(kh_dsa_transmit_ptp_frame(3, skb, PTP_CLASS_V2 | PTP_CLASS_L2), false);
	KT_EXPECT_EQ(skb_shinfo(skb)->tx_flags, SKBTX_HW_TSTAMP | SKBTX_IN_PROGRESS);
	kfree_skb(skb);
	fixture_remove(pdev);
}

/* SET_LBD for port 3, on or off, from an administrator. */
static int set_lbd(bool on)
{
	const struct genl_msg_attr attrs[] = {
		{ DSAPORT_ATTR_PORTS_LO, 1u << 3 }, { DSAPORT_ATTR_PORTS_HI, 0 }, { DSAPORT_ATTR_ENABLE, on },
	};
	char buf[512];
	size_t len = genl_msg_build(buf, (unsigned short)kh_genl_family_id("DSAPORT"), DSAPORT_CMD_SET_LBD,
				    DSAPORT_GENL_VERSION, 1, 0, NLM_F_REQUEST, attrs, 3);

	return kh_genl_request(buf, len, 99, true);
}

static void lbd_on_request(void *unused)
{
	set_lbd(true);
}

static void stp_on_request(void *unused)
{
	kh_dsa_port_stp_enable(3, true);
}

KT_CASE(loop_detection_and_stp_never_both_on_at_any_interleaving)
{
	static const struct {
		const char *what;
		bool stp_first;
	} rows[] = {
		{ "STP enable interrupted by SET_LBD", true },
		{ "SET_LBD interrupted by STP enable", false },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		unsigned int at;

		for (at = 1;; at++) {
			struct platform_device *pdev;
			struct rtl93xx_priv *priv;

			kh_reset();
			kt_context("%s at point %u", rows[r].what, at);
			pdev = fixture_probe();
			priv = fixture_priv(pdev);
			if (rows[r].stp_first) {
				kh_interleave(at, lbd_on_request, NULL);
				kh_dsa_port_stp_enable(3, true);
			} else {
				kh_interleave(at, stp_on_request, NULL);
				set_lbd(true);
			}
			if (kh_interleave_runs() == 0) {
				fixture_remove(pdev);
				break;
			}
			KT_EXPECT_TRUE(!(priv->port[3].lbd_enabled && priv->port[3].stp_enabled));
			KT_EXPECT_TRUE(priv->port[3].lbd_enabled || priv->port[3].stp_enabled);
			kh_interleave(0, NULL, NULL);
			fixture_remove(pdev);
		}
		KT_EXPECT_TRUE(at > 1);
	}
}

KT_MAIN(KT(a_loop_frame_blocks_its_port_from_process_context),
	KT(a_loop_frame_during_recovery_leaves_chip_and_flag_agreeing),
	KT(the_ptp_worker_hands_frames_up_from_process_context),
	KT(a_ptp_frame_sent_is_marked_with_bh_disabled),
	KT(loop_detection_and_stp_never_both_on_at_any_interleaving))
