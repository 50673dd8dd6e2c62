#ifndef __DRV_GPIO_GENERALCTRL_GPIO_H__
#define __DRV_GPIO_GENERALCTRL_GPIO_H__

#include <common/rt_type.h>

/* A GPIO pin's configuration: eight 32-bit words. */
typedef struct drv_generalCtrlGpio_pinConf_s {
	uint32 gpioFunction;
	uint32 default_value;
	uint32 int_gpio;
	uint32 int_type;
	uint32 direction;
	uint32 debounce;
	uint32 inverter;
	uint32 reserved;
} drv_generalCtrlGpio_pinConf_t;

#endif
