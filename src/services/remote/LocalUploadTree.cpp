#include "services/remote/LocalUploadTree.h"

#include "platform/NativePath.h"

#include <filesystem>

LocalUploadTree LocalUploadTree::below(const QString &folder)
{
    namespace fs = std::filesystem;
    LocalUploadTree tree;
    const fs::path base(NativePath::encode(folder).toStdString());
    std::error_code error;
    fs::recursive_directory_iterator it(base, fs::directory_options::none, error);
    const fs::recursive_directory_iterator end;
    while (!error && it != end) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        const QString relative = NativePath::decode(QByteArray::fromStdString(it->path().lexically_relative(base).generic_string()));
        if (fs::is_regular_file(status))
            tree.files.append(relative);
        else if (fs::is_directory(status))
            tree.folders.append(relative);
        it.increment(error);
    }
    if (error)
        tree.error = QString::fromStdString(error.message());
    return tree;
}
