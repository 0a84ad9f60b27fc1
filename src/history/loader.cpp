// openStore: loads the store's module (darv-tool-history.so, which links
// Qt's SQL module) on first use, so that only a run that opens the history
// maps it. The module lies beside the program in the build tree, and in
// the library folder of the installed package (DARV_HISTORY_MODULE_REL,
// relative to the program's folder).
#include "history/store.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace history {

namespace {

using OpenFn = Store *(*)(int, const DbSpec *, int, Error *);

QString programFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

OpenFn loadModule(QByteArray *why)
{
    const QString folder = programFolder();
    const QStringList candidates = {
        folder + QLatin1String("/darv-tool-history.so"),
        folder + QLatin1String("/" DARV_HISTORY_MODULE_REL "/darv-tool-history.so"),
    };
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *why = dlerror();
            why->replace('\n', ' ');
            return nullptr;
        }
        if (auto fn = reinterpret_cast<OpenFn>(dlsym(handle, "darvHistoryOpenStore")))
            return fn;   // kept loaded to the end of the process
        *why = dlerror();
        dlclose(handle);
        return nullptr;
    }
    *why = "no darv-tool-history.so beside the program or in " DARV_HISTORY_MODULE_REL;
    return nullptr;
}

}   // namespace

std::unique_ptr<Store> openStore(const DbSpec &target, Access access, Error *err)
{
    *err = Error();
    static QByteArray why;
    static const OpenFn open = loadModule(&why);
    if (!open) {
        err->kind = Error::Kind::Refused;
        err->message = "the history module cannot be loaded: " + why;
        return nullptr;
    }
    return std::unique_ptr<Store>(open(kDarvHistoryApiVersion, &target, int(access), err));
}

}   // namespace history
