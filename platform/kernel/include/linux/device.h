#ifndef _LINUX_DEVICE_H
#define _LINUX_DEVICE_H

#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/gfp.h>
#include <linux/ratelimit.h>

struct module;
struct device_node;
struct of_device_id;

struct device_driver {
	const char *name;
	struct module *owner;
	const struct of_device_id *of_match_table;
};

struct device {
	struct device *parent;
	const char *init_name;
	struct device_driver *driver;
	void *driver_data;
	struct device_node *of_node;
	struct list_head devres_head;
};

static inline const char *dev_name(const struct device *dev)
{
	return dev->init_name;
}

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

/* Device-managed memory: released when the driver is unbound or its probe fails. */
void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp);
void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp);
void devm_kfree(struct device *dev, const void *p);

void dev_emerg(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void dev_crit(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void dev_err(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void dev_warn(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void dev_notice(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_info(const struct device *dev, const char *fmt, ...) __printf(2, 3);

#define dev_info(dev, fmt, ...)	_dev_info(dev, fmt, ##__VA_ARGS__)

#define dev_level_ratelimited(dev_level, dev, fmt, ...)			\
	do {								\
		static DEFINE_RATELIMIT_STATE(_rs,			\
					      DEFAULT_RATELIMIT_INTERVAL, \
					      DEFAULT_RATELIMIT_BURST);	\
		if (__ratelimit(&_rs))					\
			dev_level(dev, fmt, ##__VA_ARGS__);		\
	} while (0)
#define dev_warn_ratelimited(dev, fmt, ...)				\
	dev_level_ratelimited(dev_warn, dev, fmt, ##__VA_ARGS__)

#endif
