/* The kernel's PTP frame classes: version in the low nibble, transport bits, and the VLAN bit. */
#ifndef _PTP_CLASSIFY_H_
#define _PTP_CLASSIFY_H_

#define PTP_CLASS_V1	0x01
#define PTP_CLASS_V2	0x02
#define PTP_CLASS_VMASK	0x0f
#define PTP_CLASS_IPV4	0x10
#define PTP_CLASS_IPV6	0x20
#define PTP_CLASS_L4	(PTP_CLASS_IPV4 | PTP_CLASS_IPV6)
#define PTP_CLASS_L2	0x40
#define PTP_CLASS_PMASK	0x70
#define PTP_CLASS_VLAN	0x80
#define PTP_CLASS_NONE	0x00

#endif
