/* Module load and unload, probe and remove: nothing stays registered or allocated, whatever fails. */
#include <string.h>

#include "harness.h"
#include "dsaport_fixture.h"

/* Takes the driver through load, probe, failure, remove and unload, with the device arriving
   before or after the module, and asks the fake kernel each time what is left behind. Teardown has
   two stages: kh_platform_device_del must already release everything probe set up, and kh_leaks is
   read only after fixture_module_unload has dropped the driver as well. The two strings declared
   here are the module's tag=value information. */
extern const char __mod_license[];
extern const char __mod_description[];

KT_CASE(module_information)
{
	KT_EXPECT_STREQ(__mod_license, "license=GPL");
	KT_EXPECT_STREQ(__mod_description, "description=DSA driver for RTL93xx switch");
}

KT_CASE(the_driver_binds_only_its_compatible_device)
{
	struct platform_device *other, *pdev;

	KT_EXPECT_EQ(fixture_module_load(), 0);
	other = kh_platform_device_add("switch@1c000000", "realtek,rtl8380", fixture_ports, 29);
	KT_EXPECT_TRUE(!kh_platform_device_bound(other));
	/* A device with another compatible string must not cause even one chip access. */
	KT_EXPECT_EQ(sdk_fake_call_count(), 0);
	pdev = kh_platform_device_add("switch@1b000000", "realtek,dsaport", fixture_ports, 29);
	KT_EXPECT_TRUE(kh_platform_device_bound(pdev));
	KT_EXPECT_STREQ(pdev->dev.driver->name, "rtl93xx-dsa");
	kh_platform_device_del(other);
	fixture_remove(pdev);
}

KT_CASE(a_device_present_before_the_module_is_probed_at_load)
{
	struct platform_device *pdev = kh_platform_device_add("switch@1b000000", "realtek,dsaport",
							      fixture_ports, 29);

	KT_EXPECT_TRUE(!kh_platform_device_bound(pdev));
	KT_EXPECT_EQ(fixture_module_load(), 0);
	KT_EXPECT_TRUE(kh_platform_device_bound(pdev));
	/* The device outlives the module here: unloading unbinds it, and it is deleted only after the
	   leak check. */
	fixture_module_unload();
	KT_EXPECT_TRUE(!kh_platform_device_bound(pdev));
	KT_EXPECT_STREQ(kh_leaks(), "");
	kh_platform_device_del(pdev);
}

KT_CASE(probe_registers_a_57_port_switch_with_the_device_tree_ports)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();

	KT_ASSERT_TRUE(ds != NULL);
	/* The switch has ports 0 to 56 although the device tree lists only 29, so the last one exists
	   but is unused. */
	KT_EXPECT_EQ(ds->num_ports, 57);
	KT_EXPECT_TRUE(ds->ops == &rtl93xx_switch_ops);
	KT_EXPECT_TRUE(ds->priv == fixture_priv(pdev));
	KT_EXPECT_TRUE(dsa_is_cpu_port(ds, 28));
	KT_EXPECT_TRUE(dsa_is_user_port(ds, 0));
	KT_EXPECT_TRUE(dsa_is_unused_port(ds, 56));
	KT_EXPECT_STREQ(kh_dsa_slave(3)->name, "lan3");
	fixture_remove(pdev);
}

KT_CASE(remove_after_a_full_probe_leaves_nothing)
{
	struct platform_device *pdev = fixture_probe();

	/* Without this the zero after remove would prove nothing, as it would also hold if allocations
	   were not counted. */
	KT_EXPECT_TRUE(kh_live_allocations() > 0);
	kh_platform_device_del(pdev);
	KT_EXPECT_TRUE(kh_dsa_registered() == NULL);
	KT_EXPECT_EQ(kh_live_allocations(), 0);
	KT_EXPECT_EQ(kh_pending_work(), 0);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

/* The rows fail ever later in probe: at the first allocation, at the second, after set-up, and
   after the interfaces exist. A zero means that this kind of failure is off, and rows that leave
   out error_after_ports get zero there. */
KT_CASE(a_failed_probe_leaves_nothing_registered_or_allocated)
{
	static const struct {
		const char *what;
		unsigned int failing_allocation;
		int error_after_setup;
		int result;
		const char *message;
		bool setup_ran;
		int error_after_ports;
	} rows[] = {
		{ "record allocation", 1, 0, -ENOMEM, "Error allocate priv", false },
		{ "switch allocation", 2, 0, -ENOMEM, "Error allocate dsa switch", false },
		{ "switch registration after set-up", 0, -ENODEV, -ENODEV, NULL, true },
		{ "switch registration after the ports' interfaces", 0, 0, -ENODEV, NULL, true, -ENODEV },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		int result;

		kh_reset();
		kt_context("%s", rows[r].what);
		kh_fail_allocation(rows[r].failing_allocation);
		kh_dsa_fail_after_setup(rows[r].error_after_setup);
		kh_dsa_fail_after_ports(rows[r].error_after_ports);
		pdev = fixture_add_device(&result);
		KT_EXPECT_EQ(result, rows[r].result);
		if (rows[r].message) {
			long at = kh_log_find(0, rows[r].message);

			KT_EXPECT_TRUE(at >= 0);
			/* The expectation above does not end the case, so a missing line must be kept from
			   being used as an index. */
			if (at >= 0)
				KT_EXPECT_EQ(kh_log_at((size_t)at)->level, 'd');
		}
		/* A chip call made by set-up, used as its marker: exactly one where set-up is reached,
		   none where an allocation fails first. */
		KT_EXPECT_EQ(sdk_fake_count_of("rtk_stp_mstpInstanceMode_get"), rows[r].setup_ran);
		KT_EXPECT_TRUE(!kh_platform_device_bound(pdev));
		KT_EXPECT_TRUE(kh_dsa_registered() == NULL);
		KT_EXPECT_EQ(kh_live_allocations(), 0);
		/* In the last two rows set-up had already finished, so the works, the notifier and the
		   link monitor must all have been undone. */
		KT_EXPECT_EQ(kh_pending_work(), 0);
		KT_EXPECT_EQ(kh_inetaddr_notifiers(), 0);
		KT_EXPECT_EQ(sdk_fake_chip.link_monitor_count, 0);
		fixture_remove(pdev);
	}
}

KT_CASE(probe_again_after_remove)
{
	struct platform_device *pdev = fixture_probe();

	kh_platform_device_del(pdev);
	/* The module stays loaded throughout, so the second probe must not trip over anything the
	   first one kept in the driver. */
	pdev = kh_platform_device_add("switch@1b000000", "realtek,dsaport", fixture_ports, 29);
	KT_EXPECT_EQ(kh_platform_device_probe_result(pdev), 0);
	KT_EXPECT_TRUE(kh_dsa_registered() != NULL);
	fixture_remove(pdev);
}

KT_MAIN(
	KT(module_information),
	KT(the_driver_binds_only_its_compatible_device),
	KT(a_device_present_before_the_module_is_probed_at_load),
	KT(probe_registers_a_57_port_switch_with_the_device_tree_ports),
	KT(remove_after_a_full_probe_leaves_nothing),
	KT(a_failed_probe_leaves_nothing_registered_or_allocated),
	KT(probe_again_after_remove)
)
