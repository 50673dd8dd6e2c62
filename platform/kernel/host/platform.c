/* Platform bus: drivers and devices matched by the device tree's compatible string. */
#include <stdlib.h>
#include <string.h>

#include <linux/errno.h>
#include <linux/platform_device.h>
#include <linux/of.h>

#include <linux/lockdep.h>

#include "kh.h"
#include "kh_internal.h"

#define MAX_DEVICES 8
#define MAX_DRIVERS 8

struct host_device {
	struct platform_device pdev;
	struct device_node node;
	struct platform_driver *driver;
	int probe_result;
};

static struct host_device *devices[MAX_DEVICES];
/* the driver core binds and unbinds a device under its lock (for the lock order only) */
static struct lock_class_key device_lock;
static struct platform_driver *drivers[MAX_DRIVERS];

static struct host_device *host_of(const struct platform_device *pdev)
{
	return container_of((struct platform_device *)pdev, struct host_device, pdev);
}

static bool matches(const struct platform_driver *drv, const struct host_device *hd)
{
	const struct of_device_id *id;

	if (!drv->driver.of_match_table || !hd->node.compatible)
		return false;
	for (id = drv->driver.of_match_table; id->compatible[0]; id++)
		if (strcmp(id->compatible, hd->node.compatible) == 0)
			return true;
	return false;
}

static void try_probe(struct platform_driver *drv, struct host_device *hd)
{
	int err;

	if (hd->driver || !matches(drv, hd))
		return;
	hd->pdev.dev.driver = &drv->driver;
	kh_lock_acquire(&device_lock, "&dev->mutex");
	err = drv->probe(&hd->pdev);
	kh_lock_release(&device_lock);
	hd->probe_result = err;
	if (err) {
		/* the driver core frees what the failed probe allocated through devm */
		hd->pdev.dev.driver = NULL;
		hd->pdev.dev.driver_data = NULL;
		kh_devres_release_all(&hd->pdev.dev);
		return;
	}
	hd->driver = drv;
}

static void unbind(struct host_device *hd)
{
	if (!hd->driver)
		return;
	kh_lock_acquire(&device_lock, "&dev->mutex");
	if (hd->driver->remove)
		hd->driver->remove(&hd->pdev);
	kh_lock_release(&device_lock);
	hd->driver = NULL;
	hd->pdev.dev.driver = NULL;
	hd->pdev.dev.driver_data = NULL;
	kh_devres_release_all(&hd->pdev.dev);
}

int platform_driver_register(struct platform_driver *drv)
{
	size_t i;

	for (i = 0; i < MAX_DRIVERS; i++) {
		if (drivers[i] == drv)
			return -EBUSY;
	}
	for (i = 0; i < MAX_DRIVERS && drivers[i]; i++)
		;
	if (i == MAX_DRIVERS)
		return -ENOMEM;
	drivers[i] = drv;
	for (i = 0; i < MAX_DEVICES; i++)
		if (devices[i])
			try_probe(drv, devices[i]);
	return 0;
}

void platform_driver_unregister(struct platform_driver *drv)
{
	size_t i;

	for (i = 0; i < MAX_DEVICES; i++)
		if (devices[i] && devices[i]->driver == drv)
			unbind(devices[i]);
	for (i = 0; i < MAX_DRIVERS; i++)
		if (drivers[i] == drv)
			drivers[i] = NULL;
}

struct platform_device *kh_platform_device_add(const char *name, const char *compatible,
					       const struct dsa_port_node *ports, int num_ports)
{
	struct host_device *hd = calloc(1, sizeof(*hd));
	size_t i;

	hd->pdev.name = name;
	hd->pdev.id = -1;
	hd->pdev.dev.init_name = name;
	hd->node.name = name;
	hd->node.compatible = compatible;
	hd->node.dsa_ports = ports;
	hd->node.dsa_num_ports = num_ports;
	hd->pdev.dev.of_node = &hd->node;
	for (i = 0; i < MAX_DEVICES && devices[i]; i++)
		;
	if (i == MAX_DEVICES)
		abort();
	devices[i] = hd;
	for (i = 0; i < MAX_DRIVERS; i++)
		if (drivers[i])
			try_probe(drivers[i], hd);
	return &hd->pdev;
}

void kh_platform_device_del(struct platform_device *pdev)
{
	struct host_device *hd = host_of(pdev);
	size_t i;

	unbind(hd);
	for (i = 0; i < MAX_DEVICES; i++)
		if (devices[i] == hd)
			devices[i] = NULL;
	free(hd);
}

int kh_platform_device_probe_result(const struct platform_device *pdev)
{
	return host_of(pdev)->probe_result;
}

bool kh_platform_device_bound(const struct platform_device *pdev)
{
	return host_of(pdev)->driver != NULL;
}

static void platform_reset(void)
{
	size_t i;

	for (i = 0; i < MAX_DEVICES; i++) {
		free(devices[i]);
		devices[i] = NULL;
	}
	for (i = 0; i < MAX_DRIVERS; i++)
		drivers[i] = NULL;
}

static void platform_leaks(char *buf, size_t size)
{
	size_t i;

	for (i = 0; i < MAX_DRIVERS; i++)
		if (drivers[i])
			kh_leak_append(buf, size, "platform: driver %s registered\n", drivers[i]->driver.name);
}

KH_PART(platform, platform_reset, platform_leaks)
