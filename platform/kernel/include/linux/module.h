#ifndef _LINUX_MODULE_H
#define _LINUX_MODULE_H

#include <linux/kernel.h>
#include <linux/init.h>

struct module {
	const char *name;
};

extern struct module __this_module;
#define THIS_MODULE (&__this_module)

#define MODULE_LICENSE(text)		MODULE_INFO(license, text)
#define MODULE_DESCRIPTION(text)	MODULE_INFO(description, text)
#define MODULE_AUTHOR(text)		MODULE_INFO(author, text)
#define MODULE_SOFTDEP(text)		MODULE_INFO(softdep, text)
#define MODULE_INFO(tag, info) \
	const char __mod_##tag[] __attribute__((section(".modinfo"), used)) = #tag "=" info

#define MODULE_DEVICE_TABLE(type, name)

#endif
