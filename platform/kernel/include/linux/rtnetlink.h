#ifndef _LINUX_RTNETLINK_H
#define _LINUX_RTNETLINK_H

#include <linux/types.h>

void rtnl_lock(void);
void rtnl_unlock(void);
int rtnl_is_locked(void);

/* host: 4.19's WARN_ONCE when RTNL is not held is a fault here. */
void kh_assert_rtnl(const char *file, int line);
#define ASSERT_RTNL() kh_assert_rtnl(__FILE__, __LINE__)

#endif
