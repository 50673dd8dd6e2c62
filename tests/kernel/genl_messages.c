#include <libmnl/libmnl.h>
#include <linux/genetlink.h>

#include "genl_messages.h"

size_t genl_msg_build(void *buf, unsigned short family, unsigned char cmd, unsigned char version,
		      unsigned int seq, unsigned int pid, unsigned short flags, const struct genl_msg_attr *attrs,
		      size_t n)
{
	struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
	struct genlmsghdr *genl;
	size_t i;

	nlh->nlmsg_type = family;
	nlh->nlmsg_flags = flags;
	nlh->nlmsg_seq = seq;
	nlh->nlmsg_pid = pid;
	genl = mnl_nlmsg_put_extra_header(nlh, sizeof(*genl));
	genl->cmd = cmd;
	genl->version = version;
	for (i = 0; i < n; i++) {
		if (attrs[i].raw)
			mnl_attr_put(nlh, attrs[i].type, attrs[i].len, attrs[i].raw);
		else
			mnl_attr_put_u32(nlh, attrs[i].type, attrs[i].value);
	}
	return nlh->nlmsg_len;
}
