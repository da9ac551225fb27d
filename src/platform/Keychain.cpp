#include <libsecret/secret.h>

#include "platform/Keychain.h"

#include <QStringDecoder>


namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = {
        "com.corvanthel.GenericPassword",
        // Match on the attributes alone so that items written by other tools are found too.
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

[[noreturn]] void fail(GError *error, const char *what)
{
    QString message = QString::fromLatin1(what);
    if (error) {
        message += QStringLiteral(": ") + QString::fromUtf8(error->message);
        g_error_free(error);
    }
    throw KeychainError(message);
}

} // namespace

std::optional<QByteArray> Keychain::loadBytes(const QString &service, const QString &account)
{
    GError *error = nullptr;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    SecretValue *secret = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.constData(),
                                                             "account", a.constData(), nullptr);
    if (error)
        fail(error, "The keychain could not be read");
    if (!secret)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(secret, &length);
    QByteArray value(bytes, qsizetype(length));
    secret_value_unref(secret);
    return value;
}

std::optional<QString> Keychain::load(const QString &service, const QString &account)
{
    const std::optional<QByteArray> bytes = loadBytes(service, account);
    if (!bytes)
        return std::nullopt;
    // Bytes that are not UTF-8 are no secret this program wrote: a lossy
    // decode would hand on a value that can only fail, and could be saved
    // back in place of the original.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString value = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return value;
}

void Keychain::save(const QString &service, const QString &account, const QString &secret)
{
    saveBytes(service, account, secret.toUtf8());
}

void Keychain::saveBytes(const QString &service, const QString &account, const QByteArray &secret)
{
    GError *error = nullptr;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const QByteArray label = service.toUtf8() + " (" + account.toUtf8() + ")";
    // The content type the text calls of libsecret and secret-tool give their items.
    SecretValue *value = secret_value_new(secret.constData(), gssize(secret.size()), "text/plain");
    // Storing under the same attributes replaces the earlier secret: update, else add.
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                                          nullptr, &error, "service", s.constData(), "account",
                                                          a.constData(), nullptr);
    secret_value_unref(value);
    if (!ok || error)
        fail(error, "The keychain could not store the secret");
}

Keychain::AddResult Keychain::add(const QString &service, const QString &account, const QString &secret)
{
    return addBytes(service, account, secret.toUtf8());
}

Keychain::AddResult Keychain::addBytes(const QString &service, const QString &account, const QByteArray &secret)
{
    // Whatever the existing item holds, readable or not, it stays.
    if (loadBytes(service, account))
        return AddResult::AlreadyExists;
    saveBytes(service, account, secret);
    return AddResult::Added;
}

bool Keychain::remove(const QString &service, const QString &account)
{
    GError *error = nullptr;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(),
                                                        "account", a.constData(), nullptr);
    if (error)
        fail(error, "The keychain could not delete the secret");
    return removed;
}

QStringList Keychain::accounts(const QString &service)
{
    GError *error = nullptr;
    SecretService *secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secretService)
        fail(error, "The keychain is not available");

    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray s = service.toUtf8();
    g_hash_table_insert(attributes, const_cast<char *>("service"), const_cast<char *>(s.constData()));
    GList *items = nullptr;
    // The search lists the items first and loads each one after: an item
    // another program deletes in between fails the whole search, so look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        g_clear_error(&error);
        items = secret_service_search_sync(secretService, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
        if (!error)
            break;
    }
    g_hash_table_unref(attributes);
    if (error) {
        g_object_unref(secretService);
        fail(error, "The keychain could not be searched");
    }

    QStringList result;
    for (GList *l = items; l; l = l->next) {
        GHashTable *itemAttributes = secret_item_get_attributes(SECRET_ITEM(l->data));
        if (const auto *account = static_cast<const char *>(g_hash_table_lookup(itemAttributes, "account")))
            result.append(QString::fromUtf8(account));
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(secretService);
    result.sort();
    result.removeDuplicates();
    return result;
}
