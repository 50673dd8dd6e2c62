/*
 * The "DSAPORT" generic netlink family: requests built with libmnl are delivered through the host's
 * generic netlink core, and each reply is compared byte for byte with the message libmnl builds from the
 * expected attributes, in their order.
 */
#include <stdio.h>
#include <string.h>

#include <net/genetlink.h>

#include "harness.h"
#include "dsaport_fixture.h"
#include "dsaport_genl.h"
#include "genl_messages.h"

#define PORTID 4242
#define SEQ 77

#define attr genl_msg_attr

static size_t message(char *buf, u8 cmd, u32 pid, u16 flags, const struct attr *attrs, size_t n)
{
	return genl_msg_build(buf, kh_genl_family_id("DSAPORT"), cmd, DSAPORT_GENL_VERSION, SEQ, pid, flags,
			      attrs, n);
}

static int request(u8 cmd, const struct attr *attrs, size_t n, bool admin)
{
	char buf[512];
	size_t len = message(buf, cmd, 0, NLM_F_REQUEST, attrs, n);

	return kh_genl_request(buf, len, PORTID, admin);
}

/* The last reply must be exactly the message of cmd with these attributes, sent to PORTID. */
static void expect_reply(u8 cmd, const struct attr *attrs, size_t n)
{
	char expected[512];
	size_t expected_len = message(expected, cmd, PORTID, 0, attrs, n);
	const void *reply;
	size_t len;
	u32 portid;

	KT_ASSERT_TRUE(kh_genl_reply_count() > 0);
	reply = kh_genl_reply(kh_genl_reply_count() - 1, &len, &portid);
	KT_EXPECT_EQ(portid, PORTID);
	KT_ASSERT_EQ(len, expected_len);
	KT_EXPECT_EQ(memcmp(reply, expected, len), 0);
}

#define A(...) ((const struct attr[]){ __VA_ARGS__ })
#define N(...) (sizeof((const struct attr[]){ __VA_ARGS__ }) / sizeof(struct attr))
#define REQUEST(cmd, admin, ...) request(cmd, A(__VA_ARGS__), N(__VA_ARGS__), admin)
#define REQUEST0(cmd, admin) request(cmd, NULL, 0, admin)
#define EXPECT_REPLY(cmd, ...) expect_reply(cmd, A(__VA_ARGS__), N(__VA_ARGS__))

KT_CASE(family_is_registered_by_setup_and_gone_after_remove)
{
	struct platform_device *pdev = fixture_probe();
	const struct genl_family *family = kh_genl_family("DSAPORT");
	static const u8 commands[] = { DSAPORT_CMD_SET_LBD, DSAPORT_CMD_GET_LBD, DSAPORT_CMD_SET_LBD_INTERVAL,
				       DSAPORT_CMD_GET_LBD_INTERVAL };
	static const u8 admin_only[] = { GENL_ADMIN_PERM, 0, GENL_ADMIN_PERM, 0 };
	size_t i;

	KT_ASSERT_TRUE(family != NULL);
	KT_EXPECT_EQ(family->version, 1);
	KT_EXPECT_EQ(family->hdrsize, 0);
	KT_EXPECT_EQ(family->maxattr, 11);
	KT_EXPECT_EQ(family->netnsok, false);
	KT_EXPECT_EQ(family->parallel_ops, false);
	KT_EXPECT_EQ(family->n_mcgrps, 0);
	KT_EXPECT_TRUE(family->module == THIS_MODULE);
	KT_ASSERT_EQ(family->n_ops, 4);
	for (i = 0; i < ARRAY_SIZE(commands); i++) {
		const struct genl_ops *op = &family->ops[i];
		int attr;

		kt_context("command %u", commands[i]);
		KT_EXPECT_EQ(op->cmd, commands[i]);
		KT_EXPECT_EQ(op->flags, admin_only[i]);
		KT_EXPECT_TRUE(op->doit != NULL);
		KT_EXPECT_TRUE(op->dumpit == NULL);
		for (attr = 1; attr <= 11; attr++)
			KT_EXPECT_EQ(op->policy[attr].type, attr <= 8 && attr != 3 ? NLA_U32 : NLA_UNSPEC);
	}
	fixture_remove(pdev);
	KT_EXPECT_EQ(kh_genl_family_id("DSAPORT"), -1);
}

KT_CASE(set_lbd_turns_ports_on_and_off)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	int port;

	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_PORTS_LO, 0x0000000C },
			     { DSAPORT_ATTR_PORTS_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD, { DSAPORT_ATTR_PORTS_LO, 0x0000000C }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0 }, { DSAPORT_ATTR_FAILED_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 });
	for (port = 0; port < RTL93XX_MAX_PORTS; port++) {
		kt_context("port %d", port);
		KT_EXPECT_EQ(priv->port[port].lbd_enabled, port == 2 || port == 3);
	}
	/* any value but 0 turns it on, and it is echoed as sent */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_ENABLE, 7 }, { DSAPORT_ATTR_PORTS_LO, 1 },
			     { DSAPORT_ATTR_PORTS_HI, 0 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD, { DSAPORT_ATTR_PORTS_LO, 1 }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0 }, { DSAPORT_ATTR_FAILED_HI, 0 }, { DSAPORT_ATTR_ENABLE, 7 });
	KT_EXPECT_EQ(priv->port[0].lbd_enabled, 1);
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_PORTS_LO, 0x5 }, { DSAPORT_ATTR_PORTS_HI, 0 },
			     { DSAPORT_ATTR_ENABLE, 0 }), 0);
	KT_EXPECT_EQ(priv->port[0].lbd_enabled, 0);
	KT_EXPECT_EQ(priv->port[2].lbd_enabled, 0);
	KT_EXPECT_EQ(priv->port[3].lbd_enabled, 1);
	/* reading it back */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_GET_LBD, false, { DSAPORT_ATTR_PORTS_LO, 0x0FFFFFFF },
			     { DSAPORT_ATTR_PORTS_HI, 0 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_GET_LBD, { DSAPORT_ATTR_PORTS_LO, 0x0FFFFFFF }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0 }, { DSAPORT_ATTR_FAILED_HI, 0 }, { DSAPORT_ATTR_ENABLED_LO, 0x8 },
		     { DSAPORT_ATTR_ENABLED_HI, 0 });
	fixture_remove(pdev);
}

KT_CASE(set_lbd_refusals_change_nothing)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	int port;

	priv->port[6].stp_enabled = 1;
	/* one port with STP on: everything refused, the conflict said, no error code */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_PORTS_LO, 0x41 }, { DSAPORT_ATTR_PORTS_HI, 0 },
			     { DSAPORT_ATTR_ENABLE, 1 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD, { DSAPORT_ATTR_PORTS_LO, 0x41 }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0x40 }, { DSAPORT_ATTR_FAILED_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 },
		     { DSAPORT_ATTR_STP_CONFLICT, 1 });
	/* ports at and beyond the limit (28), and beyond the per-port array, with one good port */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_PORTS_LO, 0x30000001 },
			     { DSAPORT_ATTR_PORTS_HI, 0x80000000 }, { DSAPORT_ATTR_ENABLE, 1 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD, { DSAPORT_ATTR_PORTS_LO, 0x30000001 },
		     { DSAPORT_ATTR_PORTS_HI, 0x80000000 }, { DSAPORT_ATTR_FAILED_LO, 0x30000000 },
		     { DSAPORT_ATTR_FAILED_HI, 0x80000000 }, { DSAPORT_ATTR_ENABLE, 1 },
		     { DSAPORT_ATTR_ERROR, 0xF004 });
	/* both at once */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_PORTS_LO, 0x10000040 },
			     { DSAPORT_ATTR_PORTS_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD, { DSAPORT_ATTR_PORTS_LO, 0x10000040 }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0x10000040 }, { DSAPORT_ATTR_FAILED_HI, 0 },
		     { DSAPORT_ATTR_ENABLE, 1 }, { DSAPORT_ATTR_ERROR, 0xF004 }, { DSAPORT_ATTR_STP_CONFLICT, 1 });
	/* an empty mask */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_PORTS_LO, 0 }, { DSAPORT_ATTR_PORTS_HI, 0 },
			     { DSAPORT_ATTR_ENABLE, 1 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD, { DSAPORT_ATTR_PORTS_LO, 0 }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0 }, { DSAPORT_ATTR_FAILED_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 },
		     { DSAPORT_ATTR_ERROR, 0xF004 });
	for (port = 0; port < RTL93XX_MAX_PORTS; port++) {
		kt_context("port %d", port);
		KT_EXPECT_EQ(priv->port[port].lbd_enabled, 0);
	}
	fixture_remove(pdev);
}

KT_CASE(a_port_without_a_descriptor_is_refused)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;

	unitMapStruct[0].portDescp[9] = &portDescpEmpty;
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD, true, { DSAPORT_ATTR_PORTS_LO, 0x200 }, { DSAPORT_ATTR_PORTS_HI, 0 },
			     { DSAPORT_ATTR_ENABLE, 1 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD, { DSAPORT_ATTR_PORTS_LO, 0x200 }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0x200 }, { DSAPORT_ATTR_FAILED_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 },
		     { DSAPORT_ATTR_ERROR, 0xF004 });
	KT_EXPECT_EQ(priv->port[9].lbd_enabled, 0);
	fixture_remove(pdev);
}

KT_CASE(get_lbd_refusals)
{
	struct platform_device *pdev = fixture_probe();

	/* the port at the limit, and ports beyond the per-port array */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_GET_LBD, false, { DSAPORT_ATTR_PORTS_LO, 0x10000000 },
			     { DSAPORT_ATTR_PORTS_HI, 0xFF000000 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_GET_LBD, { DSAPORT_ATTR_PORTS_LO, 0x10000000 },
		     { DSAPORT_ATTR_PORTS_HI, 0xFF000000 }, { DSAPORT_ATTR_FAILED_LO, 0x10000000 },
		     { DSAPORT_ATTR_FAILED_HI, 0xFF000000 }, { DSAPORT_ATTR_ENABLED_LO, 0 },
		     { DSAPORT_ATTR_ENABLED_HI, 0 }, { DSAPORT_ATTR_ERROR, 0xF004 });
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_GET_LBD, false, { DSAPORT_ATTR_PORTS_LO, 0 }, { DSAPORT_ATTR_PORTS_HI, 0 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_GET_LBD, { DSAPORT_ATTR_PORTS_LO, 0 }, { DSAPORT_ATTR_PORTS_HI, 0 },
		     { DSAPORT_ATTR_FAILED_LO, 0 }, { DSAPORT_ATTR_FAILED_HI, 0 }, { DSAPORT_ATTR_ENABLED_LO, 0 },
		     { DSAPORT_ATTR_ENABLED_HI, 0 }, { DSAPORT_ATTR_ERROR, 0xF004 });
	fixture_remove(pdev);
}

KT_CASE(interval_set_and_get)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);

	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_GET_LBD_INTERVAL, false, { DSAPORT_ATTR_PORTS_LO, 1 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_GET_LBD_INTERVAL, { DSAPORT_ATTR_INTERVAL, 1000 });
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD_INTERVAL, true, { DSAPORT_ATTR_INTERVAL, 200 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD_INTERVAL, { DSAPORT_ATTR_INTERVAL, 200 });
	KT_EXPECT_EQ(priv->lbd_interval, 200);
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD_INTERVAL, true, { DSAPORT_ATTR_INTERVAL, 0 }), 0);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD_INTERVAL, { DSAPORT_ATTR_INTERVAL, 0 }, { DSAPORT_ATTR_ERROR, 0xF001 });
	KT_EXPECT_EQ(REQUEST0(DSAPORT_CMD_GET_LBD_INTERVAL, false), 0);
	EXPECT_REPLY(DSAPORT_CMD_GET_LBD_INTERVAL, { DSAPORT_ATTR_INTERVAL, 200 });
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD_INTERVAL, true, { DSAPORT_ATTR_INTERVAL, 0xFFFFFFFF }), 0);
	KT_EXPECT_EQ(priv->lbd_interval, 0xFFFFFFFF);
	fixture_remove(pdev);
}

KT_CASE(requests_refused_without_a_reply)
{
	static const struct {
		const char *what;
		u8 cmd;
		struct attr attrs[3];
		size_t n;
		bool admin;
		int result;
		const char *line;
	} rows[] = {
		{ "set without enable", DSAPORT_CMD_SET_LBD,
		  { { DSAPORT_ATTR_PORTS_LO, 4 }, { DSAPORT_ATTR_PORTS_HI, 0 } }, 2, true, -EINVAL, NULL },
		{ "set without the high mask", DSAPORT_CMD_SET_LBD,
		  { { DSAPORT_ATTR_PORTS_LO, 4 }, { DSAPORT_ATTR_ENABLE, 1 } }, 2, true, -EINVAL, NULL },
		{ "get without the low mask", DSAPORT_CMD_GET_LBD, { { DSAPORT_ATTR_PORTS_HI, 0 } }, 1, false,
		  -EINVAL, NULL },
		{ "interval without a value", DSAPORT_CMD_SET_LBD_INTERVAL, { { DSAPORT_ATTR_PORTS_LO, 1 } }, 1, true,
		  -EINVAL, "Error attr" },
		{ "set by a caller without CAP_NET_ADMIN", DSAPORT_CMD_SET_LBD,
		  { { DSAPORT_ATTR_PORTS_LO, 4 }, { DSAPORT_ATTR_PORTS_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 } }, 3, false,
		  -EPERM, NULL },
		{ "interval by a caller without CAP_NET_ADMIN", DSAPORT_CMD_SET_LBD_INTERVAL,
		  { { DSAPORT_ATTR_INTERVAL, 5 } }, 1, false, -EPERM, NULL },
		{ "an unknown command", 9, { { DSAPORT_ATTR_INTERVAL, 5 } }, 1, true, -EOPNOTSUPP, NULL },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct rtl93xx_priv *priv;
		size_t lines;

		kh_reset();
		kt_context("%s", rows[r].what);
		pdev = fixture_probe();
		priv = fixture_priv(pdev);
		lines = kh_log_count();
		KT_EXPECT_EQ(request(rows[r].cmd, rows[r].attrs, rows[r].n, rows[r].admin), rows[r].result);
		KT_EXPECT_EQ(kh_genl_reply_count(), 0);
		KT_EXPECT_EQ(priv->port[2].lbd_enabled, 0);
		KT_EXPECT_EQ(priv->lbd_interval, 1000);
		if (rows[r].line) {
			KT_ASSERT_EQ(kh_log_count(), lines + 1);
			KT_EXPECT_STREQ(kh_log_at(lines)->text, rows[r].line);
			KT_EXPECT_EQ(kh_log_at(lines)->level, '3');
		} else {
			KT_EXPECT_EQ(kh_log_count(), lines);
		}
		fixture_remove(pdev);
	}
}

KT_CASE(attribute_parsing_of_the_old_kernel)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	static const u16 short_value = 5;

	/* a U32 attribute of two bytes is refused with -ERANGE before the handler */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD_INTERVAL, true,
			     { DSAPORT_ATTR_INTERVAL, 0, &short_value, sizeof(short_value) }), -ERANGE);
	KT_EXPECT_EQ(kh_genl_reply_count(), 0);
	KT_EXPECT_EQ(priv->lbd_interval, 1000);

	/* unknown attribute types, beyond the family's highest, are skipped; the last of a type wins */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD_INTERVAL, true, { 40, 1 }, { DSAPORT_ATTR_INTERVAL, 100 },
			     { 12, 0, "x", 1 }, { DSAPORT_ATTR_INTERVAL, 300 }), 0);
	KT_EXPECT_EQ(priv->lbd_interval, 300);
	EXPECT_REPLY(DSAPORT_CMD_SET_LBD_INTERVAL, { DSAPORT_ATTR_INTERVAL, 300 });

	/* attributes without a policy entry carry any length */
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD_INTERVAL, true, { DSAPORT_ATTR_STP_CONFLICT, 0, "y", 1 },
			     { DSAPORT_ATTR_INTERVAL, 400 }), 0);
	KT_EXPECT_EQ(priv->lbd_interval, 400);
	fixture_remove(pdev);
}

KT_CASE(no_switch_of_ours_no_record_touched)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	const struct dsa_switch_ops *ours = ds->ops;
	static const struct dsa_switch_ops foreign;

	ds->ops = &foreign;
	KT_EXPECT_EQ(request(DSAPORT_CMD_GET_LBD_INTERVAL, NULL, 0, false), -ENODEV);
	KT_EXPECT_EQ(kh_genl_reply_count(), 0);
	ds->ops = ours;
	fixture_remove(pdev);
}

KT_CASE(reply_failures)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);

	kh_genl_fail_unicast(-ECONNREFUSED);
	KT_EXPECT_EQ(REQUEST(DSAPORT_CMD_SET_LBD_INTERVAL, true, { DSAPORT_ATTR_INTERVAL, 300 }), -ECONNREFUSED);
	/* the change stands; only its reply was lost */
	KT_EXPECT_EQ(priv->lbd_interval, 300);
	kh_genl_fail_unicast(0);

	/* the reply's buffer (after the request's copy) cannot be had */
	kh_fail_allocation(2);
	KT_EXPECT_EQ(REQUEST0(DSAPORT_CMD_GET_LBD_INTERVAL, false), -ENOMEM);
	KT_EXPECT_EQ(kh_genl_reply_count(), 0);
	kh_fail_allocation(0);
	fixture_remove(pdev);
}

KT_CASE(registration_failure_is_logged_and_setup_goes_on)
{
	struct platform_device *pdev;

	kh_genl_fail_register(-EEXIST);
	pdev = fixture_probe();
	KT_EXPECT_EQ(fixture_log_count("failed to register generic netlink family\n"), 1);
	KT_EXPECT_EQ(kh_genl_family_id("DSAPORT"), -1);
	KT_EXPECT_TRUE(kh_dsa_registered() != NULL);
	fixture_remove(pdev);
}

KT_MAIN(KT(family_is_registered_by_setup_and_gone_after_remove), KT(set_lbd_turns_ports_on_and_off),
	KT(set_lbd_refusals_change_nothing), KT(a_port_without_a_descriptor_is_refused), KT(get_lbd_refusals),
	KT(interval_set_and_get), KT(requests_refused_without_a_reply), KT(attribute_parsing_of_the_old_kernel),
	KT(no_switch_of_ours_no_record_touched), KT(reply_failures),
	KT(registration_failure_is_logged_and_setup_goes_on))
