#ifndef _LINUX_LOCKDEP_H
#define _LINUX_LOCKDEP_H

/* A lock class is named by its key: a static object at each initialisation site, as lockdep has it. */
struct lock_class_key {
	char unused;
};

#endif
