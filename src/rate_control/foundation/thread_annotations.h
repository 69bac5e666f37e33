// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Annotations for Clang's thread-safety analysis (-Wthread-safety): which lock guards a
/// member, which functions take, release or need a lock. Other compilers ignore them.
#ifndef RATE_CONTROL_FOUNDATION_THREAD_ANNOTATIONS_H
#define RATE_CONTROL_FOUNDATION_THREAD_ANNOTATIONS_H

#if defined(__clang__)
/// The attribute `x` for Clang; nothing for other compilers.
#define RC_THREAD_ANNOTATION(x) __attribute__((x))
#else
/// Nothing: only Clang knows the attributes.
#define RC_THREAD_ANNOTATION(x)
#endif

/// A type that is a lock (a capability of kind `name`).
#define RC_CAPABILITY(name) RC_THREAD_ANNOTATION(capability(name))
/// A guard type that holds a lock for its lifetime.
#define RC_SCOPED_CAPABILITY RC_THREAD_ANNOTATION(scoped_lockable)
/// A member read and written only while `lock` is held.
#define RC_GUARDED_BY(lock) RC_THREAD_ANNOTATION(guarded_by(lock))
/// A pointer member whose target is used only while `lock` is held.
#define RC_PT_GUARDED_BY(lock) RC_THREAD_ANNOTATION(pt_guarded_by(lock))
/// A function called only while the named locks are held.
#define RC_REQUIRES(...) RC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function that takes the named locks (or, on a guard, the guarded lock).
#define RC_ACQUIRE(...) RC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that releases the named locks (or, on a guard, the guarded lock).
#define RC_RELEASE(...) RC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// A function called only while the named locks are not held.
#define RC_EXCLUDES(...) RC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// A function the analysis skips.
#define RC_NO_THREAD_SAFETY_ANALYSIS RC_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // RATE_CONTROL_FOUNDATION_THREAD_ANNOTATIONS_H
