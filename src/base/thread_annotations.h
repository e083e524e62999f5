// Clang's thread-safety attributes, so that -Wthread-safety checks which lock guards what; other
// compilers see nothing.
#ifndef VORAD_BASE_THREAD_ANNOTATIONS_H
#define VORAD_BASE_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define VORAD_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
// Expands to nothing, so the arguments are dropped unread: outside Clang, a misspelt lock name in
// an annotation still compiles.
#define VORAD_THREAD_ATTRIBUTE(x)
#endif

#define VORAD_CAPABILITY(x) VORAD_THREAD_ATTRIBUTE(capability(x))
#define VORAD_SCOPED_CAPABILITY VORAD_THREAD_ATTRIBUTE(scoped_lockable)
#define VORAD_GUARDED_BY(x) VORAD_THREAD_ATTRIBUTE(guarded_by(x))
// Covers the object the pointer leads to; the pointer itself needs VORAD_GUARDED_BY as well.
#define VORAD_PT_GUARDED_BY(x) VORAD_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define VORAD_REQUIRES(...) VORAD_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The caller must not already hold the lock, as suits a function that takes a non-recursive mutex
// itself.
#define VORAD_EXCLUDES(...) VORAD_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define VORAD_ACQUIRE(...) VORAD_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define VORAD_RELEASE(...) VORAD_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define VORAD_RETURN_CAPABILITY(x) VORAD_THREAD_ATTRIBUTE(lock_returned(x))
#define VORAD_NO_THREAD_SAFETY_ANALYSIS VORAD_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif
