// SPDX-License-Identifier: GPL-2.0
/*
 * dsaport: the RTL93xx switch chip as a DSA switch. The platform driver, the switch set-up and the switch
 * operations.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <net/dsa.h>

#include <rtk/switch.h>
#include <rtk/pie.h>
#include <rtk/acl.h>
#include <rtk/trap.h>
#include <rtk/stp.h>
#include <drv/nic/nic.h>

#include "dsaport.h"

/* Template 2 takes the first template slot of PIE block 0: the IP-address rules match with it. */
#define RTL93XX_PIE_TEMPLATE_IP		2

bool rtl93xx_port_is_valid(u32 unit, int port)
{
	const rt_unitMap_t *map = &unitMapStruct[unit];
	const rt_portDescp_t *descp;

	if (port < 0 || port >= RTK_MAX_NUM_OF_PORTS)
		return false;
	if ((u32)port < map->min_port || (u32)port > map->max_port)
		return false;
	descp = map->portDescp[port];
	return descp && descp != &portDescpEmpty && !(descp->attr & RTL93XX_PORT_DESCP_SKIP);
}

struct rtl93xx_port *rtl93xx_port_state(struct rtl93xx_priv *priv, int port)
{
	if (port < 0 || port >= RTL93XX_MAX_PORTS)
		return NULL;
	return &priv->port[port];
}

struct rtl93xx_priv *rtl93xx_priv_of(struct dsa_switch *ds)
{
	if (!ds || ds->ops != &rtl93xx_switch_ops)
		return NULL;
	return ds->priv;
}

static void rtl93xx_setup_pie_block0(struct rtl93xx_priv *priv)
{
	rtk_acl_templateIdx_t selector;
	int32 ret;

	ret = rtk_pie_blockLookupEnable_set(priv->unit, RTL93XX_PIE_BLOCK, ENABLED);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret,
				       "!rtkErr: rtk_pie_blockLookupEnable_set fail (unit=%u)\n");
		goto report;
	}
	ret = rtk_pie_phase_set(priv->unit, RTL93XX_PIE_BLOCK, RTL93XX_PIE_PHASE);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret, "!rtkErr: rtk_pie_phase_set fail (unit=%u)\n");
		goto report;
	}
	memset(&selector, 0, sizeof(selector));
	ret = rtk_acl_templateSelector_get(priv->unit, RTL93XX_PIE_BLOCK, &selector);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret,
				       "!rtkErr: rtk_acl_templateSelector_get fail (unit=%u)\n");
		goto report;
	}
	selector.template_id[0] = RTL93XX_PIE_TEMPLATE_IP;
	ret = rtk_acl_templateSelector_set(priv->unit, RTL93XX_PIE_BLOCK, selector);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret,
				       "!rtkErr: rtk_acl_templateSelector_set fail (unit=%u)\n");
		goto report;
	}
	return;

report:
	RTL93XX_INIT_MSG("DSAPORT: Failed setup pie block 0\n");
}

static void rtl93xx_setup_rx(struct rtl93xx_priv *priv)
{
	drv_nic_rx_status_t status;
	int32 ret;

	ret = drv_nic_rx_status_get(priv->unit, &status);
	if (ret) {
		dev_err(priv->dev, "(%s): Error get rx status, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
		return;
	}
	if (status != NIC_RX_STATUS_STOPPED)
		return;
	ret = drv_nic_rx_start(priv->unit);
	if (ret)
		dev_err(priv->dev, "(%s): Error start rx, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
}

static void rtl93xx_setup_bpdu_trap(struct rtl93xx_priv *priv)
{
	struct rtl93xx_port *state;
	int32 ret = RT_ERR_OK;
	int port;

	rtl93xx_for_each_valid_port(priv->unit, port) {
		state = rtl93xx_port_state(priv, port);
		if (state) {
			state->lbd_enabled = 0;
			state->stp_enabled = 0;
		}
		ret = rtk_trap_portMgmtFrameAction_set(priv->unit, port, RTL93XX_MGMT_TYPE_BPDU,
						       RTL93XX_MGMT_ACTION_FORWARD);
	}
	if (ret)
		dev_err(priv->dev, "(%s): Error trap BDPU frames, error %s, code 0x%x",
			"rtl93xx_setup", rt_error_numToStr(ret), ret);
}

static int rtl93xx_setup(struct dsa_switch *ds)
{
	struct rtl93xx_priv *priv = ds->priv;
	u32 cpu_port;
	rtk_mac_t mac;
	rtk_stp_mstiMode_t mstp_mode;
	int32 ret;

	priv->acl_next_entry = RTL93XX_ACL_ENTRY_FIRST_IP;
	priv->unit = hwp_myHwProfile->unit;

	dev_info(priv->dev, "rtl93xx DSA setup called\n");

	cpu_port = unitMapStruct[priv->unit].cpu_port;
	if (cpu_port >= ds->num_ports || !dsa_is_cpu_port(ds, cpu_port)) {
		dev_err(priv->dev, "port %d is not the CPU port\n", cpu_port);
		return -EINVAL;
	}

	ret = rtk_switch_mgmtMacAddr_get(priv->unit, &mac);
	if (ret)
		dev_err(priv->dev, "(%s): Error get mac addr, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
	else
		memcpy(priv->switch_mac, mac.octet, ETH_ALEN);

	rtl93xx_setup_pie_block0(priv);
	rtl93xx_setup_rx(priv);
	rtl93xx_lbd_init(priv);
	rtl93xx_setup_bpdu_trap(priv);

	ret = rtk_stp_mstpInstanceMode_get(priv->unit, &mstp_mode);
	if (ret)
		dev_err(priv->dev, "(%s): Error get stp mode, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
	else
		priv->mstp_mode = mstp_mode;

	priv->setup_done = true;
	return 0;
}

/* Stops what set-up started; nothing when set-up never ran to its end. */
static void rtl93xx_teardown(struct rtl93xx_priv *priv)
{
	if (!priv->setup_done)
		return;
	rtl93xx_lbd_stop(priv);
	priv->setup_done = false;
}

static enum dsa_tag_protocol rtl93xx_get_tag_protocol(struct dsa_switch *ds, int port)
{
	return DSA_TAG_PROTO_RTL93XX;
}

const struct dsa_switch_ops rtl93xx_switch_ops = {
	.get_tag_protocol	= rtl93xx_get_tag_protocol,
	.setup			= rtl93xx_setup,
	.port_loop_detected	= rtl93xx_port_loop_detected,
};

static int rtl93xx_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct rtl93xx_priv *priv;
	struct dsa_switch *ds;
	int err;

	RTL93XX_INIT_MSG("DSAPORT Driver Module Initialize\n");

	priv = devm_kzalloc(dev, sizeof(*priv), GFP_KERNEL);
	if (!priv) {
		printk("Error allocate priv");
		return -ENOMEM;
	}
	ds = dsa_switch_alloc(dev, RTL93XX_NUM_PORTS);
	if (!ds) {
		printk("Error allocate dsa switch");
		return -ENOMEM;
	}
	priv->dev = dev;
	priv->ds = ds;
	ds->priv = priv;
	ds->ops = &rtl93xx_switch_ops;
	platform_set_drvdata(pdev, priv);

	err = dsa_register_switch(ds);
	if (err)
		goto undo_setup;
	return 0;

undo_setup:
	rtl93xx_teardown(priv);
	return err;
}

static int rtl93xx_remove(struct platform_device *pdev)
{
	struct rtl93xx_priv *priv = platform_get_drvdata(pdev);

	rtl93xx_teardown(priv);
	dsa_unregister_switch(priv->ds);
	return 0;
}

static const struct of_device_id rtl93xx_of_match[] = {
	{ .compatible = "realtek,dsaport" },
	{ /* sentinel */ },
};
MODULE_DEVICE_TABLE(of, rtl93xx_of_match);

static struct platform_driver rtl93xx_driver = {
	.probe	= rtl93xx_probe,
	.remove	= rtl93xx_remove,
	.driver	= {
		.name		= "rtl93xx-dsa",
		.of_match_table	= rtl93xx_of_match,
	},
};

static int __init rtl93xx_init(void)
{
	return platform_driver_register(&rtl93xx_driver);
}
module_init(rtl93xx_init);

static void __exit rtl93xx_exit(void)
{
	platform_driver_unregister(&rtl93xx_driver);
}
module_exit(rtl93xx_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("DSA driver for RTL93xx switch");
