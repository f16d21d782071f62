// SPDX-License-Identifier: GPL-2.0-only OR MIT
/*
 * The WLAN test interface as a kernel driver would offer it: a
 * generic-netlink family with one operation per test command, answered by
 * the simulated radio (model/). Each operation has its own attribute
 * policy from the command list, so that a command takes only its own
 * attributes; the kernel checks them and sends the acknowledgements and
 * error answers. This file hands the radio the checked attributes, puts
 * its result into the answer and gives its refusals their detail.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <net/genetlink.h>

#include "tarvo_model.h"

static char *family = "tarvo_test";
module_param(family, charp, 0444);
MODULE_PARM_DESC(family, "generic-netlink family name (at most 15 characters)");

/* Each command's policy: its own attributes, and no others. */
#define TARVO_NLA_U32 { .type = NLA_U32 }
#define TARVO_NLA_BYTES(shortest, longest) \
	NLA_POLICY_RANGE(NLA_BINARY, shortest, longest)

#define TARVO_POLICY_ONE(word, attr, policy, attr2, policy2) \
	static const struct nla_policy tarvo_##word##_policy[] = { \
		[attr] = TARVO_NLA_##policy, \
	};
#define TARVO_POLICY_TWO(word, attr, policy, attr2, policy2) \
	static const struct nla_policy tarvo_##word##_policy[] = { \
		[attr] = TARVO_NLA_##policy, \
		[attr2] = TARVO_NLA_##policy2, \
	};
#define TARVO_POLICY_SIMPLE(word, attr, policy, attr2, policy2)
#define TARVO_POLICY_SETTER TARVO_POLICY_ONE
#define TARVO_POLICY_QUERY TARVO_POLICY_ONE
#define TARVO_POLICY_SBLOCK TARVO_POLICY_ONE
#define TARVO_POLICY_SET_MAC TARVO_POLICY_ONE
#define TARVO_POLICY_SET_REG TARVO_POLICY_ONE
#define TARVO_POLICY_SET_DEBUG TARVO_POLICY_ONE
#define TARVO_POLICY_GET_REG TARVO_POLICY_TWO
#define TARVO_POLICY_GET_DEBUG TARVO_POLICY_TWO

#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, \
		      readback, status, attr, attr_number, attr_policy, \
		      attr2, attr2_number, attr2_policy) \
	TARVO_POLICY_##kind(word, attr, attr_policy, attr2, attr2_policy)
#include "commands.def"
#undef TARVO_COMMAND

/*
 * The commands without attributes take the family's policy, which has
 * none either; it keeps the family's attribute range that look-ups report.
 */
static const struct nla_policy tarvo_no_attrs[ATTR_MAX + 1];

/*
 * The attributes that each command must carry, in the order put, and the
 * highest number its policy has (the room of info->attrs).
 */
struct tarvo_needs {
	u8 cmd;
	u16 attr;
	u16 attr2;
	u16 maxattr;
};

#define TARVO_NEEDS_ONE(word, number, attr, attr2) \
	{ (number), (attr), (attr2), ARRAY_SIZE(tarvo_##word##_policy) - 1 },
#define TARVO_NEEDS_SIMPLE(word, number, attr, attr2) \
	{ (number), 0, 0, ATTR_MAX },
#define TARVO_NEEDS_SETTER TARVO_NEEDS_ONE
#define TARVO_NEEDS_QUERY TARVO_NEEDS_ONE
#define TARVO_NEEDS_SBLOCK TARVO_NEEDS_ONE
#define TARVO_NEEDS_SET_MAC TARVO_NEEDS_ONE
#define TARVO_NEEDS_SET_REG TARVO_NEEDS_ONE
#define TARVO_NEEDS_SET_DEBUG TARVO_NEEDS_ONE
#define TARVO_NEEDS_GET_REG TARVO_NEEDS_ONE
#define TARVO_NEEDS_GET_DEBUG TARVO_NEEDS_ONE

static const struct tarvo_needs tarvo_needs[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, \
		      readback, status, attr, attr_number, attr_policy, \
		      attr2, attr2_number, attr2_policy) \
	TARVO_NEEDS_##kind(word, number, attr_number, attr2_number)
#include "commands.def"
#undef TARVO_COMMAND
};

/* The radio and the result of the command in hand, kept under one lock. */
static DEFINE_MUTEX(tarvo_lock);
static struct tarvo_model tarvo_radio;
static struct tarvo_model_attr tarvo_attrs[ATTR_MAX + 1];
static struct tarvo_model_result tarvo_result;

static struct genl_family tarvo_family;

static const struct tarvo_needs *tarvo_needs_of(u8 cmd)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(tarvo_needs); i++)
		if (tarvo_needs[i].cmd == cmd)
			return &tarvo_needs[i];
	return NULL;
}

/* -EINVAL with the missing attribute named when a command misses one. */
static int tarvo_check_needs(struct genl_info *info,
			     const struct tarvo_needs *n)
{
	if (!n->attr)
		return 0;
	if (GENL_REQ_ATTR_CHECK(info, n->attr))
		return -EINVAL;
	if (n->attr2 && GENL_REQ_ATTR_CHECK(info, n->attr2))
		return -EINVAL;
	return 0;
}

/* The detail of the radio's refusal r, for the extended error answer. */
static void tarvo_refusal(struct genl_info *info, const struct tarvo_needs *n,
			  const struct tarvo_model_result *r)
{
	const struct nlattr *bad = NULL;

	if (r->bad_attr <= n->maxattr)
		bad = info->attrs[r->bad_attr];
	switch (r->refusal) {
	case TARVO_REFUSED_MISSING:
		NL_SET_ERR_ATTR_MISS(info->extack, NULL, r->bad_attr);
		break;
	case TARVO_REFUSED_LENGTH:
		NL_SET_ERR_MSG_ATTR(info->extack, bad, TARVO_TEXT_LENGTH);
		break;
	case TARVO_REFUSED_ANSWER_LEN:
		NL_SET_ERR_MSG_ATTR(info->extack, bad, TARVO_TEXT_ANSWER_LEN);
		break;
	case TARVO_REFUSED_REG_SPACE:
		NL_SET_ERR_MSG_ATTR(info->extack, bad, TARVO_TEXT_REG_SPACE);
		break;
	case TARVO_REFUSED_REG_ALIGN:
		NL_SET_ERR_MSG_ATTR(info->extack, bad, TARVO_TEXT_REG_ALIGN);
		break;
	case TARVO_REFUSED_DEBUG_NAME:
		NL_SET_ERR_MSG_ATTR(info->extack, bad, TARVO_TEXT_DEBUG_NAME);
		break;
	case TARVO_REFUSED_DEBUG_LEN:
		NL_SET_ERR_MSG_ATTR(info->extack, bad, TARVO_TEXT_DEBUG_LEN);
		break;
	case TARVO_REFUSED_NO_DEBUG:
		NL_SET_ERR_MSG_ATTR(info->extack, bad, TARVO_TEXT_NO_DEBUG);
		break;
	default:
		NL_SET_BAD_ATTR(info->extack, bad);
		break;
	}
}

static int tarvo_doit(struct sk_buff *skb, struct genl_info *info)
{
	struct tarvo_model_result *r = &tarvo_result;
	u8 cmd = info->genlhdr->cmd;
	const struct tarvo_needs *n = tarvo_needs_of(cmd);
	struct sk_buff *answer;
	size_t size;
	void *hdr;
	int type, err;

	/* Every operation is a row of the table and has a policy. */
	if (WARN_ON_ONCE(!n || !info->attrs))
		return -EOPNOTSUPP;
	err = tarvo_check_needs(info, n);
	if (err)
		return err;

	mutex_lock(&tarvo_lock);
	for (type = 0; type <= ATTR_MAX; type++) {
		const struct nlattr *a = NULL;

		/* info->attrs holds the numbers of the command's policy. */
		if (type <= n->maxattr)
			a = info->attrs[type];

		tarvo_attrs[type].present = !!a;
		tarvo_attrs[type].data = a ? nla_data(a) : NULL;
		tarvo_attrs[type].len = a ? nla_len(a) : 0;
	}
	tarvo_model_run(&tarvo_radio, cmd, tarvo_attrs, r);
	if (r->error) {
		err = r->error;
		tarvo_refusal(info, n, r);
		goto out;
	}

	size = nla_total_size(r->has_data ? r->len : sizeof(r->status));
	answer = genlmsg_new(size, GFP_KERNEL);
	if (!answer) {
		err = -ENOMEM;
		goto out;
	}
	hdr = genlmsg_put_reply(answer, info, &tarvo_family, 0, cmd);
	if (!hdr)
		goto too_big;
	if (r->has_data)
		err = nla_put(answer, ATTR_REPLY_DATA, r->len, r->data);
	else
		err = nla_put_s32(answer, ATTR_REPLY_STATUS, r->status);
	if (err)
		goto too_big;
	genlmsg_end(answer, hdr);
	mutex_unlock(&tarvo_lock);
	return genlmsg_reply(answer, info);

too_big:
	nlmsg_free(answer);
	err = -EMSGSIZE;
out:
	mutex_unlock(&tarvo_lock);
	return err;
}

/*
 * One operation per test command of the table, with the command's own
 * policy; driving the radio needs CAP_NET_ADMIN.
 */
#define TARVO_OP_ONE(word, number) \
	{ \
		.cmd = (number), \
		.flags = GENL_ADMIN_PERM, \
		.doit = tarvo_doit, \
		.policy = tarvo_##word##_policy, \
		.maxattr = ARRAY_SIZE(tarvo_##word##_policy) - 1, \
	},
#define TARVO_OP_SIMPLE(word, number) \
	{ .cmd = (number), .flags = GENL_ADMIN_PERM, .doit = tarvo_doit },
#define TARVO_OP_SETTER TARVO_OP_ONE
#define TARVO_OP_QUERY TARVO_OP_ONE
#define TARVO_OP_SBLOCK TARVO_OP_ONE
#define TARVO_OP_SET_MAC TARVO_OP_ONE
#define TARVO_OP_SET_REG TARVO_OP_ONE
#define TARVO_OP_SET_DEBUG TARVO_OP_ONE
#define TARVO_OP_GET_REG TARVO_OP_ONE
#define TARVO_OP_GET_DEBUG TARVO_OP_ONE

static const struct genl_ops tarvo_ops[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, ...) \
	TARVO_OP_##kind(word, number)
#include "commands.def"
#undef TARVO_COMMAND
};

static struct genl_family tarvo_family __ro_after_init = {
	.version = 1,
	.hdrsize = 0,
	.maxattr = ATTR_MAX,
	.policy = tarvo_no_attrs,
	.module = THIS_MODULE,
	.ops = tarvo_ops,
	.n_ops = ARRAY_SIZE(tarvo_ops),
	.resv_start_op = 0,
};

static int __init tarvo_init(void)
{
	size_t len = strlen(family);

	/* The radio's answers fit the result it writes them into. */
	BUILD_BUG_ON(4 * 255 > sizeof(tarvo_result.data));
	BUILD_BUG_ON(ARRAY_SIZE(tarvo_no_attrs) != ATTR_MAX + 1);
	if (len == 0 || len >= GENL_NAMSIZ) {
		pr_err("family name must have 1 to %d characters\n",
		       GENL_NAMSIZ - 1);
		return -EINVAL;
	}
	memcpy(tarvo_family.name, family, len + 1);
	tarvo_model_init(&tarvo_radio);
	return genl_register_family(&tarvo_family);
}

static void __exit tarvo_exit(void)
{
	genl_unregister_family(&tarvo_family);
}

module_init(tarvo_init);
module_exit(tarvo_exit);

MODULE_DESCRIPTION("Simulated WLAN radio test interface over generic netlink");
MODULE_LICENSE("Dual MIT/GPL");
MODULE_ALIAS_GENL_FAMILY("tarvo_test");
