/* Preloaded into a process (LD_PRELOAD), kills it with SIGKILL when it renames a file onto a path
 * that contains $MVL_KILL_AT_RENAME: just before the rename, or just after it when
 * MVL_KILL_AFTER_RENAME is set. A kill, a crash or a power cut at that moment is what a store's
 * writer must survive. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void KillIfTargeted(const char* newPath, int afterRename)
{
    const char* target = getenv("MVL_KILL_AT_RENAME");
    if (!target || !*target || !newPath || !strstr(newPath, target))
        return;
    if ((getenv("MVL_KILL_AFTER_RENAME") != NULL) == (afterRename != 0))
        kill(getpid(), SIGKILL);
}

static void* Next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

int rename(const char* oldPath, const char* newPath)
{
    int (*real)(const char*, const char*);
    void* symbol = Next("rename");
    memcpy(&real, &symbol, sizeof real);
    KillIfTargeted(newPath, 0);
    const int result = real(oldPath, newPath);
    KillIfTargeted(newPath, 1);
    return result;
}

int renameat(int oldFolder, const char* oldPath, int newFolder, const char* newPath)
{
    int (*real)(int, const char*, int, const char*);
    void* symbol = Next("renameat");
    memcpy(&real, &symbol, sizeof real);
    KillIfTargeted(newPath, 0);
    const int result = real(oldFolder, oldPath, newFolder, newPath);
    KillIfTargeted(newPath, 1);
    return result;
}

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath,
              unsigned int flags)
{
    int (*real)(int, const char*, int, const char*, unsigned int);
    void* symbol = Next("renameat2");
    memcpy(&real, &symbol, sizeof real);
    KillIfTargeted(newPath, 0);
    const int result = real(oldFolder, oldPath, newFolder, newPath, flags);
    KillIfTargeted(newPath, 1);
    return result;
}
