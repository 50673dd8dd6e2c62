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

int32 drv_generalCtrlGPIO_devEnable_set(uint32 unit, uint32 dev, rtk_enable_t enable);
int32 drv_generalCtrlGPIO_pin_init(uint32 unit, uint32 dev, uint32 pinId, drv_generalCtrlGpio_pinConf_t *pinConf);
int32 drv_generalCtrlGPIO_dataBit_set(uint32 unit, uint32 dev, uint32 pinId, uint32 data);

#endif
