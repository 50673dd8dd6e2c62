// SPDX-License-Identifier: GPL-2.0
/*
 * dsaport: the generic netlink family "DSAPORT", through which user space turns loop detection on and
 * off per port and sets its period. Each command answers with a reply to its requester alone.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/rtnetlink.h>
#include <net/genetlink.h>
#include <net/dsa.h>

#include <common/util/rt_bitop.h>

#include "dsaport.h"
#include "dsaport_genl.h"

// Handles four netlink commands that set or read the per-port loop detection flags and the probe
// period kept in the bound switch's record. A handler looks up the switch, checks the attributes
// it needs, works on the record, then builds a reply through the shared start, put and send
// helpers. Missing attributes or no switch give a plain errno, while refused ports or a refused
// period travel as attributes inside a successful reply. The handlers touch no hardware: the probe
// worker and the receive path pick up the new values when they next read them.
#define DSAPORT_MASK_WORDS	2
#define DSAPORT_MASK_PORTS	64

// Checked before a handler runs: a listed attribute shorter than four bytes is rejected, so the
// handlers can call nla_get_u32 after testing only for presence.
static const struct nla_policy dsaport_genl_policy[DSAPORT_ATTR_MAX + 1] = {
	[DSAPORT_ATTR_PORTS_LO]		= { .type = NLA_U32 },
	[DSAPORT_ATTR_PORTS_HI]		= { .type = NLA_U32 },
	[DSAPORT_ATTR_ENABLE]		= { .type = NLA_U32 },
	[DSAPORT_ATTR_ENABLED_LO]	= { .type = NLA_U32 },
	[DSAPORT_ATTR_ENABLED_HI]	= { .type = NLA_U32 },
	[DSAPORT_ATTR_INTERVAL]		= { .type = NLA_U32 },
	[DSAPORT_ATTR_ERROR]		= { .type = NLA_U32 },
};

// Declared ahead of its initialiser because the reply helper needs its address, while the full
// definition needs the ops table and through it the handlers.
static struct genl_family dsaport_genl_family;

/*
 * The switch the family controls: the bound device's, NULL when none is or its switch is not ours. The
 * record outlives every request: remove unregisters the family, which waits for requests running, first.
 */
static struct rtl93xx_priv *dsaport_genl_priv(void)
{
	return rtl93xx_bound_priv();
}

/* A port number from the unit's port count minus one up is refused. */
static bool dsaport_genl_port_in_limit(const struct rtl93xx_priv *priv, int port)
{
	const rt_hwDescp_t *hw = unitMapStruct[priv->unit].hwDescp;

	// With a port count of 29, ports 0 to 27 pass and 28 is refused. Without a hardware
	// description every port is refused.
	return hw && port < (int)hw->port_num - 1;
}

// Port 37 is bit 5 of word 1. The caller keeps port within 0 to 63, as nothing here checks it.
static bool dsaport_mask_test(const u32 *mask, int port)
{
	return mask[port / 32] & (1U << (port % 32));
}

static void dsaport_mask_set(u32 *mask, int port)
{
	mask[port / 32] |= 1U << (port % 32);
}

// Starts a reply carrying the request's command and sequence number, so the requester can match
// it. On success the caller owns the message; on failure nothing is left to free.
static int dsaport_genl_reply_start(struct genl_info *info, struct sk_buff **msg, void **hdr)
{
	*msg = genlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!*msg)
		return -ENOMEM;
	*hdr = genlmsg_put(*msg, info->snd_portid, info->snd_seq, &dsaport_genl_family, 0,
			   info->genlhdr->cmd);
	if (!*hdr) {
		nlmsg_free(*msg);
		return -ENOMEM;
	}
	return 0;
}

// Hands the message over: genlmsg_unicast consumes it even when delivery fails, so callers must
// not free it afterwards.
static int dsaport_genl_reply_send(struct genl_info *info, struct sk_buff *msg, void *hdr)
{
	int err;

	genlmsg_end(msg, hdr);
	err = genlmsg_unicast(&init_net, msg, info->snd_portid);
	return err < 0 ? err : 0;
}

// On failure the low half may already be in the message, so the caller drops the whole message.
static int dsaport_genl_put_mask(struct sk_buff *msg, int attr_lo, int attr_hi, const u32 *mask)
{
	if (nla_put_u32(msg, attr_lo, mask[0]) || nla_put_u32(msg, attr_hi, mask[1]))
		return -EMSGSIZE;
	return 0;
}

// Works in two passes, first collecting every refused port and then writing the flags only if
// there was none. The requester learns of a refusal from the failed mask, as the call itself still
// returns 0.
static int dsaport_genl_set_lbd(struct sk_buff *skb, struct genl_info *info)
{
	struct rtl93xx_priv *priv = dsaport_genl_priv();
	u32 request[DSAPORT_MASK_WORDS], failed[DSAPORT_MASK_WORDS] = { 0, 0 };
	struct rtl93xx_port *state;
	bool stp_conflict = false;
	struct sk_buff *msg;
	u32 enable, error = RT_ERR_OK;
	void *hdr;
	int port, err;

	if (!priv)
		return -ENODEV;
	if (!info->attrs[DSAPORT_ATTR_ENABLE] || !info->attrs[DSAPORT_ATTR_PORTS_LO] ||
	    !info->attrs[DSAPORT_ATTR_PORTS_HI])
		return -EINVAL;
	request[0] = nla_get_u32(info->attrs[DSAPORT_ATTR_PORTS_LO]);
	request[1] = nla_get_u32(info->attrs[DSAPORT_ATTR_PORTS_HI]);
	enable = nla_get_u32(info->attrs[DSAPORT_ATTR_ENABLE]);

	/* the bridge switches STP under RTNL: the check and the change are one step against it */
	rtnl_lock();
	// An empty request is reported as a port error with an empty failed mask.
	if (!bitop_numberOfSetBitsInArray(request, DSAPORT_MASK_WORDS)) {
		error = RT_ERR_PORT_ID;
	} else {
		for (port = 0; port < DSAPORT_MASK_PORTS; port++) {
			if (!dsaport_mask_test(request, port))
				continue;
			state = rtl93xx_port_state(priv, port);
			// The descriptor check also bounds the port below RTL93XX_MAX_PORTS, which the second
			// pass relies on when it indexes the port array directly.
			if (!rtl93xx_port_has_descp(priv->unit, port) || !dsaport_genl_port_in_limit(priv, port)) {
				dsaport_mask_set(failed, port);
				error = RT_ERR_PORT_ID;
			}
			// An STP conflict alone leaves error at 0: the reply then has the failed bit and the
			// conflict attribute but no error attribute.
			if (state && READ_ONCE(state->stp_enabled)) {
				dsaport_mask_set(failed, port);
				stp_conflict = true;
			}
		}
		/* all or nothing: one refused port leaves every port as it was */
		if (!bitop_numberOfSetBitsInArray(failed, DSAPORT_MASK_WORDS))
			for (port = 0; port < DSAPORT_MASK_PORTS; port++)
				if (dsaport_mask_test(request, port))
					WRITE_ONCE(priv->port[port].lbd_enabled, enable != 0);
	}
	rtnl_unlock();

	// The flags are already changed here, so a failure to build or send the reply does not undo
	// them.
	err = dsaport_genl_reply_start(info, &msg, &hdr);
	if (err)
		return err;
	if (dsaport_genl_put_mask(msg, DSAPORT_ATTR_PORTS_LO, DSAPORT_ATTR_PORTS_HI, request) ||
	    dsaport_genl_put_mask(msg, DSAPORT_ATTR_FAILED_LO, DSAPORT_ATTR_FAILED_HI, failed) ||
	    nla_put_u32(msg, DSAPORT_ATTR_ENABLE, enable) ||
	    (error && nla_put_u32(msg, DSAPORT_ATTR_ERROR, error)) ||
	    (stp_conflict && nla_put_u32(msg, DSAPORT_ATTR_STP_CONFLICT, 1)))
		goto nla_put_failure;
	return dsaport_genl_reply_send(info, msg, hdr);

nla_put_failure:
	nlmsg_free(msg);
	return -EMSGSIZE;
}

// Unlike the set command, a refused port does not spoil the others. With a port count of 29,
// asking for ports 3 and 40 with detection on at port 3 gives an enabled low word of 0x8, a failed
// high word of 0x100 and the error attribute.
static int dsaport_genl_get_lbd(struct sk_buff *skb, struct genl_info *info)
{
	struct rtl93xx_priv *priv = dsaport_genl_priv();
	u32 request[DSAPORT_MASK_WORDS], failed[DSAPORT_MASK_WORDS] = { 0, 0 };
	u32 enabled[DSAPORT_MASK_WORDS] = { 0, 0 };
	struct rtl93xx_port *state;
	struct sk_buff *msg;
	u32 error = RT_ERR_OK;
	void *hdr;
	int port, err;

	if (!priv)
		return -ENODEV;
	if (!info->attrs[DSAPORT_ATTR_PORTS_LO] || !info->attrs[DSAPORT_ATTR_PORTS_HI])
		return -EINVAL;
	request[0] = nla_get_u32(info->attrs[DSAPORT_ATTR_PORTS_LO]);
	request[1] = nla_get_u32(info->attrs[DSAPORT_ATTR_PORTS_HI]);

	if (!bitop_numberOfSetBitsInArray(request, DSAPORT_MASK_WORDS)) {
		error = RT_ERR_PORT_ID;
	} else {
		for (port = 0; port < DSAPORT_MASK_PORTS; port++) {
			if (!dsaport_mask_test(request, port))
				continue;
			state = rtl93xx_port_state(priv, port);
			if (!state || !dsaport_genl_port_in_limit(priv, port)) {
				dsaport_mask_set(failed, port);
				error = RT_ERR_PORT_ID;
			} else if (READ_ONCE(state->lbd_enabled)) {
				dsaport_mask_set(enabled, port);
			}
		}
	}

	err = dsaport_genl_reply_start(info, &msg, &hdr);
	if (err)
		return err;
	if (dsaport_genl_put_mask(msg, DSAPORT_ATTR_PORTS_LO, DSAPORT_ATTR_PORTS_HI, request) ||
	    dsaport_genl_put_mask(msg, DSAPORT_ATTR_FAILED_LO, DSAPORT_ATTR_FAILED_HI, failed) ||
	    dsaport_genl_put_mask(msg, DSAPORT_ATTR_ENABLED_LO, DSAPORT_ATTR_ENABLED_HI, enabled) ||
	    (error && nla_put_u32(msg, DSAPORT_ATTR_ERROR, error)))
		goto nla_put_failure;
	return dsaport_genl_reply_send(info, msg, hdr);

nla_put_failure:
	nlmsg_free(msg);
	return -EMSGSIZE;
}

// Zero is refused and the old period stays, because the probe worker rearms itself with this value
// and would run again without a pause. A new period counts from the worker's next rearming; a
// delay already running is not shortened.
static int dsaport_genl_set_lbd_interval(struct sk_buff *skb, struct genl_info *info)
{
	struct rtl93xx_priv *priv = dsaport_genl_priv();
	struct sk_buff *msg;
	u32 interval, error = RT_ERR_OK;
	void *hdr;
	int err;

	if (!priv)
		return -ENODEV;
	if (!info->attrs[DSAPORT_ATTR_INTERVAL]) {
		dev_err(priv->dev, "Error attr");
		return -EINVAL;
	}
	interval = nla_get_u32(info->attrs[DSAPORT_ATTR_INTERVAL]);
	if (interval)
		WRITE_ONCE(priv->lbd_interval, interval);
	else
		error = RT_ERR_INPUT;

	err = dsaport_genl_reply_start(info, &msg, &hdr);
	if (err)
		return err;
	if (nla_put_u32(msg, DSAPORT_ATTR_INTERVAL, interval) ||
	    (error && nla_put_u32(msg, DSAPORT_ATTR_ERROR, error)))
		goto nla_put_failure;
	return dsaport_genl_reply_send(info, msg, hdr);

nla_put_failure:
	nlmsg_free(msg);
	return -EMSGSIZE;
}

static int dsaport_genl_get_lbd_interval(struct sk_buff *skb, struct genl_info *info)
{
	struct rtl93xx_priv *priv = dsaport_genl_priv();
	struct sk_buff *msg;
	void *hdr;
	int err;

	if (!priv)
		return -ENODEV;
	err = dsaport_genl_reply_start(info, &msg, &hdr);
	if (err)
		return err;
	if (nla_put_u32(msg, DSAPORT_ATTR_INTERVAL, READ_ONCE(priv->lbd_interval))) {
		nlmsg_free(msg);
		return -EMSGSIZE;
	}
	return dsaport_genl_reply_send(info, msg, hdr);
}

/* Changing loop detection or its period needs CAP_NET_ADMIN; reading does not. */
static const struct genl_ops dsaport_genl_ops[] = {
	{
		.cmd	= DSAPORT_CMD_SET_LBD,
		.policy	= dsaport_genl_policy,
		.doit	= dsaport_genl_set_lbd,
		.flags	= GENL_ADMIN_PERM,
	},
	{
		.cmd	= DSAPORT_CMD_GET_LBD,
		.policy	= dsaport_genl_policy,
		.doit	= dsaport_genl_get_lbd,
	},
	{
		.cmd	= DSAPORT_CMD_SET_LBD_INTERVAL,
		.policy	= dsaport_genl_policy,
		.doit	= dsaport_genl_set_lbd_interval,
		.flags	= GENL_ADMIN_PERM,
	},
	{
		.cmd	= DSAPORT_CMD_GET_LBD_INTERVAL,
		.policy	= dsaport_genl_policy,
		.doit	= dsaport_genl_get_lbd_interval,
	},
};

// Without parallel_ops, generic netlink runs this family's requests one at a time, so two set
// commands cannot interleave. Without netnsok only the initial namespace reaches the family, which
// is why replies go to init_net.
static struct genl_family dsaport_genl_family = {
	.name		= DSAPORT_GENL_NAME,
	.version	= DSAPORT_GENL_VERSION,
	.hdrsize	= 0,
	.maxattr	= DSAPORT_ATTR_MAX,
	.netnsok	= false,
	.parallel_ops	= false,
	.ops		= dsaport_genl_ops,
	.n_ops		= ARRAY_SIZE(dsaport_genl_ops),
	.module		= THIS_MODULE,
};

// Requests may arrive as soon as the family is registered; until a switch is bound they get
// -ENODEV.
int genetlink_register(void)
{
	return genl_register_family(&dsaport_genl_family);
}

void genetlink_unregister(void)
{
	genl_unregister_family(&dsaport_genl_family);
}
