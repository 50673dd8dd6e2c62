/*
 * The generic netlink core: families registered with their identifiers, requests
 * delivered to their handlers with 4.19's permission check and attribute parsing, and every reply sent
 * kept as bytes for the tests.
 */
#include <stdlib.h>
#include <string.h>

#include <linux/errno.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <net/genetlink.h>

#include "kh.h"
#include "kh_internal.h"

/* Stands in for the generic netlink core so that a module's commands can be driven from a test.
   Registered families sit in a small slot table, and a request's message type selects the family,
   its command byte the operation. The request is copied into an skb, checked, parsed into a shared
   attribute table and passed to the handler while genl_mutex is held. Handlers build answers with
   the put functions, and the unicast call stores a copy for tests to read back until the next
   reset. */
struct net init_net;

int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	struct nlattr *nla;

	/* The whole padded attribute must fit, so a failed call leaves the message as it was. */
	if (skb_tailroom(skb) < nla_total_size(attrlen))
		return -EMSGSIZE;
	nla = skb_put(skb, nla_total_size(attrlen));
	nla->nla_type = attrtype;
	nla->nla_len = nla_attr_size(attrlen);
	memcpy(nla_data(nla), data, attrlen);
	/* The length field leaves the padding out, but the padding is still sent and kept, so it is
	   zeroed. With attrlen 5 the attribute length is 9, the total 12, and the last 3 bytes are
	   cleared. */
	memset((char *)nla_data(nla) + attrlen, 0, nla_total_size(attrlen) - nla_attr_size(attrlen));
	return 0;
}

struct nlmsghdr *nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
	struct nlmsghdr *nlh;

	if (skb_tailroom(skb) < nlmsg_total_size(payload))
		return NULL;
	nlh = skb_put(skb, nlmsg_total_size(payload));
	memset(nlh, 0, nlmsg_total_size(payload));
	nlh->nlmsg_type = type;
	nlh->nlmsg_len = nlmsg_msg_size(payload);
	nlh->nlmsg_flags = flags;
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	return nlh;
}

/* The minimum payload of each policy type, where 4.19 has one. */
static int policy_min_len(const struct nla_policy *pt)
{
	if (pt->len)
		return pt->len;
	switch (pt->type) {
	case NLA_U8:
	case NLA_S8:
		return 1;
	case NLA_U16:
	case NLA_S16:
		return 2;
	case NLA_U32:
	case NLA_S32:
	case NLA_BITFIELD32:
		return 4;
	case NLA_U64:
	case NLA_S64:
	case NLA_MSECS:
		return 8;
	default:
		return 0;
	}
}

int nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
	      const struct nla_policy *policy, void *extack)
{
	const struct nlattr *nla = head;
	int rem = len;

	memset(tb, 0, sizeof(struct nlattr *) * (maxtype + 1));
	/* The cast keeps the comparison signed. A last attribute of length 5 without padding takes rem
	   from 5 to -3, which must end the loop rather than turn into a huge unsigned value. */
	while (rem >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= rem) {
		int type = nla_type(nla);

		/* Unknown types are skipped without an error, and when a type occurs twice the later
		   attribute wins. */
		if (type > 0 && type <= maxtype) {
			if (policy && nla_len(nla) < policy_min_len(&policy[type]))
				return -ERANGE;
			tb[type] = (struct nlattr *)nla;
		}
		rem -= NLA_ALIGN(nla->nla_len);
		nla = (const struct nlattr *)((const char *)nla + NLA_ALIGN(nla->nla_len));
	}
	/* A malformed tail only causes a warning: the attributes found before it stay in tb and the
	   parse succeeds. */
	if (rem > 0)
		pr_warn("netlink: %d bytes leftover after parsing attributes in process `%s'.\n", rem, "kh");
	return 0;
}

#define MAX_FAMILIES 4
#define MAX_REPLIES 64

/* The bytes are a heap copy owned by this table and freed by genl_reset. */
struct kept_reply {
	void *bytes;
	size_t len;
	u32 portid;
};

/* The table holds the callers' own pointers, so a family must outlive its registration. */
static struct genl_family *families[MAX_FAMILIES];
static struct kept_reply replies[MAX_REPLIES];
static size_t reply_count;
static int unicast_error;
static int register_error;
/* the generic netlink lock: requests of families without parallel operations, and (un)registration */
static DEFINE_MUTEX(genl_mutex);
#define MAX_ATTRS 64
/* the parsed attributes of the request in progress (one at a time, under genl_mutex) */
static struct nlattr *attrs_buf[MAX_ATTRS];

int genl_register_family(struct genl_family *family)
{
	int i, free_slot = -1, err = 0;

	if (register_error)
		return register_error;
	mutex_lock(&genl_mutex);
	/* The scan goes through all slots even after finding a free one, because a family of the same
	   name may sit behind a gap left by an unregistration. */
	for (i = 0; i < MAX_FAMILIES; i++) {
		if (families[i] && strcmp(families[i]->name, family->name) == 0)
			err = -EEXIST;
		if (!families[i] && free_slot < 0)
			free_slot = i;
	}
	if (!err && free_slot < 0)
		err = -ENOMEM;
	if (!err) {
		/* The identifier follows from the slot, so no two registered families share one, and a
		   freed slot's identifier is given out again. Slot 0 gets GENL_MIN_ID + 1, slot 3 gets
		   GENL_MIN_ID + 4. */
		family->id = GENL_MIN_ID + 1 + free_slot;
		families[free_slot] = family;
	}
	mutex_unlock(&genl_mutex);
	return err;
}

int genl_unregister_family(const struct genl_family *family)
{
	int i, err = -ENOENT;

	/* waits for a request in progress, as 4.19's genl_lock_all does */
	mutex_lock(&genl_mutex);
	for (i = 0; i < MAX_FAMILIES; i++)
		if (families[i] == family) {
			families[i] = NULL;
			err = 0;
		}
	mutex_unlock(&genl_mutex);
	return err;
}

void *genlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, const struct genl_family *family, int flags,
		  u8 cmd)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, family->id, GENL_HDRLEN + family->hdrsize, flags);
	struct genlmsghdr *hdr;

	if (!nlh)
		return NULL;
	hdr = nlmsg_data(nlh);
	hdr->cmd = cmd;
	hdr->version = family->version;
	hdr->reserved = 0;
	/* Points just past the generic header: at the family's own header when hdrsize is not zero,
	   else where the attributes begin. */
	return (char *)hdr + GENL_HDRLEN;
}

/* Consumes the skb whether it succeeds or fails, so the caller must not touch it afterwards. An
   injected error keeps no reply. */
int genlmsg_unicast(struct net *net, struct sk_buff *skb, u32 portid)
{
	int err = unicast_error;

	if (net != &init_net)
		abort();
	if (!err) {
		if (reply_count == MAX_REPLIES)
			abort();
		replies[reply_count].len = skb->len;
		replies[reply_count].bytes = malloc(skb->len);
		memcpy(replies[reply_count].bytes, skb->data, skb->len);
		replies[reply_count].portid = portid;
		reply_count++;
	}
	kfree_skb(skb);
	return err;
}

int kh_genl_family_id(const char *name)
{
	int i;

	for (i = 0; i < MAX_FAMILIES; i++)
		if (families[i] && strcmp(families[i]->name, name) == 0)
			return families[i]->id;
	return -1;
}

const struct genl_family *kh_genl_family(const char *name)
{
	int i;

	for (i = 0; i < MAX_FAMILIES; i++)
		if (families[i] && strcmp(families[i]->name, name) == 0)
			return families[i];
	return NULL;
}

static struct genl_family *family_by_id(int id)
{
	int i;

	for (i = 0; i < MAX_FAMILIES; i++)
		if (families[i] && families[i]->id == id)
			return families[i];
	return NULL;
}

static const struct genl_ops *family_op(const struct genl_family *family, u8 cmd)
{
	unsigned int i;

	for (i = 0; i < family->n_ops; i++)
		if (family->ops[i].cmd == cmd)
			return &family->ops[i];
	return NULL;
}

static void request_undone(void *skb)
{
	kfree_skb(skb);
}

int kh_genl_request(const void *request, size_t len, u32 portid, bool net_admin)
{
	struct nlmsghdr *nlh;
	struct genlmsghdr *hdr;
	struct genl_family *family;
	const struct genl_ops *op;
	struct nlattr **attrs = NULL;
	struct sk_buff *skb;
	struct genl_info info;
	size_t header_len;
	int err;

	/* Both headers must be present before any of their fields are read from the copy. */
	if (len < NLMSG_HDRLEN + GENL_HDRLEN)
		return -EINVAL;
	/* one request at a time: the family's operations are not parallel */
	mutex_lock(&genl_mutex);
	skb = alloc_skb(len, GFP_KERNEL);
	if (!skb) {
		mutex_unlock(&genl_mutex);
		return -ENOMEM;
	}
	/* If this request runs as interleaved work and is undone while its handler waits for a mutex,
	   the code after the handler is not reached, and this entry frees the skb instead. */
	kh_undo_push(request_undone, skb);
	nlh = skb_put(skb, len);
	memcpy(nlh, request, len);
	/* The message may be shorter than the buffer but not longer, since parsing below relies on
	   nlmsg_len. */
	if (nlh->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN || nlh->nlmsg_len > len) {
		err = -EINVAL;
		goto out;
	}
	family = family_by_id(nlh->nlmsg_type);
	if (!family) {
		err = -ENOENT;
		goto out;
	}
	hdr = nlmsg_data(nlh);
	op = family_op(family, hdr->cmd);
	if (!op || !op->doit) {
		err = -EOPNOTSUPP;
		goto out;
	}
	/* Permission comes before parsing, so a caller without the capability gets -EPERM even when
	   its attributes are malformed. */
	if ((op->flags & GENL_ADMIN_PERM) && !net_admin) {
		err = -EPERM;
		goto out;
	}
	header_len = NLMSG_HDRLEN + GENL_HDRLEN + family->hdrsize;
	/* Without this check the unsigned subtraction that gives the attribute length could wrap. */
	if (nlh->nlmsg_len < header_len) {
		err = -EINVAL;
		goto out;
	}
	if (family->maxattr) {
		/* The table is indexed by type from 0 to maxattr, so it needs maxattr + 1 entries: 63 is
		   the largest that fits. */
		if (family->maxattr >= MAX_ATTRS)
			abort();
		attrs = attrs_buf;
		memset(attrs, 0, (family->maxattr + 1) * sizeof(*attrs));
		err = nla_parse(attrs, family->maxattr, (struct nlattr *)((char *)nlh + header_len),
				nlh->nlmsg_len - header_len, op->policy, NULL);
		if (err < 0)
			goto out;
	}
	memset(&info, 0, sizeof(info));
	info.snd_seq = nlh->nlmsg_seq;
	info.snd_portid = portid;
	info.nlhdr = nlh;
	info.genlhdr = hdr;
	info.userhdr = (char *)hdr + GENL_HDRLEN;
	info.attrs = attrs;
	info._net = &init_net;
	/* The attributes point into the skb and are valid only during this call. A handler must not
	   register or unregister a family, as that would take genl_mutex a second time. */
	err = op->doit(skb, &info);
out:
	/* The undo entry goes before the skb is freed, so that no later undo can free it again. */
	kh_undo_pop();
	kfree_skb(skb);
	mutex_unlock(&genl_mutex);
	return err;
}

size_t kh_genl_reply_count(void)
{
	return reply_count;
}

/* For an index out of range len and portid are left unset. The returned bytes stay valid until
   genl_reset. */
const void *kh_genl_reply(size_t i, size_t *len, u32 *portid)
{
	if (i >= reply_count)
		return NULL;
	*len = replies[i].len;
	if (portid)
		*portid = replies[i].portid;
	return replies[i].bytes;
}

void kh_genl_fail_unicast(int err)
{
	unicast_error = err;
}

void kh_genl_fail_register(int err)
{
	register_error = err;
}

static void genl_reset(void)
{
	size_t i;

	/* A request cut off midway can leave the mutex held, and the next lock would then count as
	   recursive. */
	kh_mutex_reset(&genl_mutex);
	for (i = 0; i < reply_count; i++)
		free(replies[i].bytes);
	reply_count = 0;
	/* Families belong to their callers and are only forgotten here, so leaks must be collected
	   before the reset. */
	memset(families, 0, sizeof(families));
	unicast_error = 0;
	register_error = 0;
}

static void genl_leaks(char *buf, size_t size)
{
	int i;

	for (i = 0; i < MAX_FAMILIES; i++)
		if (families[i])
			kh_leak_append(buf, size, "genetlink family: %s\n", families[i]->name);
}

KH_PART(genetlink, genl_reset, genl_leaks)
