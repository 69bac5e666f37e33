// Annotations for Clang's thread-safety analysis (-Wthread-safety): which lock guards a
// member, which functions take, release or need a lock. Other compilers ignore them.
#ifndef RATE_CONTROL_FOUNDATION_THREAD_ANNOTATIONS_H
#define RATE_CONTROL_FOUNDATION_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define RC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RC_THREAD_ANNOTATION(x)
#endif

#define RC_CAPABILITY(name) RC_THREAD_ANNOTATION(capability(name))
#define RC_SCOPED_CAPABILITY RC_THREAD_ANNOTATION(scoped_lockable)
#define RC_GUARDED_BY(lock) RC_THREAD_ANNOTATION(guarded_by(lock))
#define RC_PT_GUARDED_BY(lock) RC_THREAD_ANNOTATION(pt_guarded_by(lock))
#define RC_REQUIRES(...) RC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define RC_ACQUIRE(...) RC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RC_RELEASE(...) RC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RC_EXCLUDES(...) RC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RC_NO_THREAD_SAFETY_ANALYSIS RC_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // RATE_CONTROL_FOUNDATION_THREAD_ANNOTATIONS_H
