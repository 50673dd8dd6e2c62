/*
 * The fake time unit of the PTP PHYs and the GPIO driver: each call recorded (masks as their two words,
 * time stamps as seconds and nanoseconds); the reference time (as the tests put it in sdk_fake_time, or
 * as set or stepped) and the receive timestamps read back from sdk_fake_time.
 */
#include <string.h>

#include <rtk/time.h>
#include <drv/gpio/generalCtrl_gpio.h>

#include "kh.h"
#include "sdk_fake.h"

#define A(x) ((long long)(x))

struct sdk_fake_time sdk_fake_time;

int32 rtk_time_portRefTime_get(uint32 unit, rtk_port_t port, rtk_time_timeStamp_t *pTimeStamp)
{
	int32 ret = sdk_fake_record("rtk_time_portRefTime_get", 2, A(unit), A(port));

	if (ret == RT_ERR_OK && port >= RTK_MAX_NUM_OF_PORTS)
		return RT_ERR_PORT_ID;
	if (ret == RT_ERR_OK)
		*pTimeStamp = sdk_fake_time.ref_time[port];
	return ret;
}

/* The time set reads back from each port of the mask. */
int32 rtk_time_portRefTime_set(uint32 unit, rtk_portmask_t portmask, rtk_time_timeStamp_t timeStamp, uint32 exec)
{
	int32 ret = sdk_fake_record("rtk_time_portRefTime_set", 6, A(unit), A(portmask.bits[0]), A(portmask.bits[1]),
				    A(timeStamp.sec), A(timeStamp.nsec), A(exec));
	uint32 port;

	for (port = 0; ret == RT_ERR_OK && port < RTK_MAX_NUM_OF_PORTS; port++)
		if (portmask.bits[port / 32] & (1U << (port % 32)))
			sdk_fake_time.ref_time[port] = timeStamp;
	return ret;
}

/* A port's time moved by a step: forward for sign 0, back otherwise. */
static void step_time(rtk_time_timeStamp_t *t, uint32 sign, rtk_time_timeStamp_t step)
{
	if (sign == 0) {
		t->nsec += step.nsec;
		t->sec += step.sec + t->nsec / 1000000000U;
		t->nsec %= 1000000000U;
		return;
	}
	if (t->nsec < step.nsec) {
		t->nsec += 1000000000U;
		t->sec--;
	}
	t->nsec -= step.nsec;
	t->sec -= step.sec;
}

/* Each port of the mask reads back its time moved by the step. */
int32 rtk_time_portRefTimeAdjust_set(uint32 unit, rtk_portmask_t portmask, uint32 sign,
				     rtk_time_timeStamp_t timeStamp, uint32 exec)
{
	int32 ret = sdk_fake_record("rtk_time_portRefTimeAdjust_set", 7, A(unit), A(portmask.bits[0]),
				    A(portmask.bits[1]), A(sign), A(timeStamp.sec), A(timeStamp.nsec), A(exec));
	uint32 port;

	for (port = 0; ret == RT_ERR_OK && port < RTK_MAX_NUM_OF_PORTS; port++)
		if (portmask.bits[port / 32] & (1U << (port % 32)))
			step_time(&sdk_fake_time.ref_time[port], sign, timeStamp);
	return ret;
}

int32 rtk_time_portRefTimeFreq_set(uint32 unit, rtk_portmask_t portmask, uint32 freq)
{
	return sdk_fake_record("rtk_time_portRefTimeFreq_set", 4, A(unit), A(portmask.bits[0]),
			       A(portmask.bits[1]), A(freq));
}

int32 rtk_time_portPtpRefTimeFreqCfg_set(uint32 unit, rtk_port_t port, uint32 freq, uint32 apply)
{
	return sdk_fake_record("rtk_time_portPtpRefTimeFreqCfg_set", 4, A(unit), A(port), A(freq), A(apply));
}

int32 rtk_time_portPtpOper_set(uint32 unit, rtk_port_t port, rtk_time_ptpOperCfg_t *pOperCfg)
{
	return sdk_fake_record("rtk_time_portPtpOper_set", 5, A(unit), A(port), A(pOperCfg->oper),
			       A(pOperCfg->rise_trigger), A(pOperCfg->fall_trigger));
}

int32 rtk_time_portPtpBcastOper_set(uint32 unit, rtk_portmask_t portmask, uint32 oper)
{
	return sdk_fake_record("rtk_time_portPtpBcastOper_set", 4, A(unit), A(portmask.bits[0]),
			       A(portmask.bits[1]), A(oper));
}

int32 rtk_time_portPtpEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable)
{
	return sdk_fake_record("rtk_time_portPtpEnable_set", 3, A(unit), A(port), A(enable));
}

int32 rtk_time_portPtpInterruptEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable)
{
	return sdk_fake_record("rtk_time_portPtpInterruptEnable_set", 3, A(unit), A(port), A(enable));
}

static long long mac_value(const rtk_mac_t *mac)
{
	long long v = 0;
	int i;

	for (i = 0; i < ETHER_ADDR_LEN; i++)
		v = (v << 8) | mac->octet[i];
	return v;
}

int32 rtk_time_portPtpMacAddr_set(uint32 unit, rtk_port_t port, rtk_mac_t *pMac)
{
	return sdk_fake_record("rtk_time_portPtpMacAddr_set", 3, A(unit), A(port), mac_value(pMac));
}

int32 rtk_time_portPtpMacAddrRange_set(uint32 unit, rtk_port_t port, uint32 range)
{
	return sdk_fake_record("rtk_time_portPtpMacAddrRange_set", 3, A(unit), A(port), A(range));
}

int32 rtk_time_portPtpRxTimestamp_get(uint32 unit, rtk_port_t port, rtk_time_ptpIdentifier_t identifier,
				      rtk_time_timeStamp_t *pTimeStamp)
{
	int32 ret = sdk_fake_record("rtk_time_portPtpRxTimestamp_get", 4, A(unit), A(port), A(identifier.msgType),
				    A(identifier.sequenceId));
	size_t i;

	if (ret != RT_ERR_OK)
		return ret;
	for (i = 0; i < sdk_fake_time.rx_count; i++) {
		const struct sdk_fake_rx_timestamp *ts = &sdk_fake_time.rx[i];

		if (ts->port == port && ts->msg_type == identifier.msgType && ts->sequence == identifier.sequenceId) {
			*pTimeStamp = ts->time;
			return RT_ERR_OK;
		}
	}
	return RT_ERR_FAILED;
}

int32 drv_generalCtrlGPIO_devEnable_set(uint32 unit, uint32 dev, rtk_enable_t enable)
{
	return sdk_fake_record("drv_generalCtrlGPIO_devEnable_set", 3, A(unit), A(dev), A(enable));
}

int32 drv_generalCtrlGPIO_pin_init(uint32 unit, uint32 dev, uint32 pinId, drv_generalCtrlGpio_pinConf_t *pinConf)
{
	const uint32 *w = (const uint32 *)pinConf;

	return sdk_fake_record("drv_generalCtrlGPIO_pin_init", 10, A(unit), A(dev), A(pinId), A(w[0]), A(w[1]),
			       A(w[2]), A(w[3]), A(w[4]), A(w[5]), A(w[6]) << 32 | w[7]);
}

int32 drv_generalCtrlGPIO_dataBit_set(uint32 unit, uint32 dev, uint32 pinId, uint32 data)
{
	return sdk_fake_record("drv_generalCtrlGPIO_dataBit_set", 4, A(unit), A(dev), A(pinId), A(data));
}

static void time_reset(void)
{
	memset(&sdk_fake_time, 0, sizeof(sdk_fake_time));
}

KH_PART(sdk_time, time_reset, NULL)
