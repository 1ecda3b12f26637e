// Texts of dialogs and messages: errors, the add checks, duplicates, notices,
// and the news, updates and notifications pages.
#include "utils/catalog_parts.h"

namespace qm::catalog_parts {

namespace {

// Each initializer gives a lookup key, then the English text, then the Russian text. The array
// length is deduced from the number of rows, so adding a row needs no other change here. Brace
// names such as {reason}, {path} or {limit_mb} appear with the same spelling in both language
// texts of a row; keep them matched when editing either one. Long texts such as
// session_unreadable_notice and the torrent_limit_raise_* rows are split into adjacent literals
// that the compiler joins into one string, so the space at the end of each piece must stay or
// words run together.
constexpr CatalogEntry kEntries[] = {
    {"dialog_open_torrent", "Open .torrent", "Открыть .torrent"},
    {"dialog_torrent_filter", "Torrent Files (*.torrent)", "Торрент-файлы (*.torrent)"},
    {"dialog_files", "Files", "Файлы"},
    {"dialog_metadata_missing", "Metadata not available yet.", "Метаданные ещё не получены."},
    {"dialog_download", "Download", "Загрузка"},
    {"dialog_download_info", "Torrent URL provided. Download the .torrent file and add it manually.",
     "Указана ссылка на торрент. Скачайте .torrent файл и добавьте его вручную."},
    {"dialog_download_missing", "No magnet or torrent URL available.", "Нет magnet-ссылки или .torrent URL."},
    {"dialog_invalid_magnet", "Invalid magnet link. Expected format: magnet:?xt=urn:btih:<hash>",
     "Неверная magnet-ссылка. Ожидаемый формат: magnet:?xt=urn:btih:<хеш>"},
    {"dialog_download_not_torrent", "The download link did not return a valid .torrent file.",
     "Ссылка не вернула корректный .torrent файл."},
    {"dialog_download_too_large", "The .torrent file is too large (limit: {limit_mb} MB).",
     ".torrent файл слишком большой (лимит: {limit_mb} МБ)."},
    {"dialog_open_failed", "Unable to open the selected file or folder.",
     "Не удалось открыть выбранный файл или папку."},
    {"dialog_search_error", "Search Error", "Ошибка поиска"},
    {"dialog_error", "Error", "Ошибка"},
    {"dialog_ok", "OK", "ОК"},
    {"dialog_cancel", "Cancel", "Отмена"},
    {"magnet_prompt_title", "Add magnet link", "Добавить magnet-ссылку"},
    {"magnet_prompt_paste", "Paste", "Вставить"},
    {"magnet_prompt_next", "Next", "Далее"},
    {"dialog_yes", "Yes", "Да"},
    {"dialog_no", "No", "Нет"},
    {"backup_reason_manual", "Manual", "Ручной"},
    {"backup_reason_auto", "Automatic", "Авто"},
    {"backup_reason_exit", "On exit", "При выходе"},
    {"backup_reason_pre_restore", "Pre-restore", "Перед восстановлением"},
    {"backup_reason_pre_migration_json", "Pre-migration JSON", "Перед миграцией JSON"},
    {"backup_reason_pre_migration_db", "Pre-migration DB", "Перед миграцией БД"},
    {"backup_reason_session_unreadable", "Unreadable session", "Нечитаемая сессия"},
    {"backup_reason_unknown", "System", "Служебный"},
    {"notice_add_failed", "Could not add the torrent: {reason}", "Не удалось добавить торрент: {reason}"},
    {"engine_error_cannot_read", "the .torrent file cannot be read: {path}",
     "не удаётся прочитать .torrent-файл: {path}"},
    {"engine_error_unsafe_paths", "the .torrent file was blocked because of unsafe file paths.",
     "торрент-файл заблокирован из-за небезопасных путей файлов."},
    {"engine_error_links", "the .torrent file was blocked because it contains symbolic or hard links.",
     "торрент-файл заблокирован: в нём есть символические или жёсткие ссылки."},
    {"engine_error_not_running", "the torrent core is not running.", "ядро торрентов не запущено."},
    {"notice_save_folder_unmounted",
     "The drive of the download folder is not mounted: {path}. Connect it, then start the torrent again.",
     "Диск папки загрузки не подключён: {path}. Подключите его и снова запустите торрент."},

    {"session_unreadable_notice",
     "The saved list of torrents could not be read, so the list starts empty. The saved list is not lost: before "
     "the list is saved again, the database is copied to the folder {path} (a file ending in "
     "“_session_unreadable.db”). To get the old list back, quit Quillmere and put that file in place of "
     "Data/app.db.",
     "Не удалось прочитать сохранённый список торрентов, поэтому список пуст. Сохранённый список не потерян: перед "
     "следующим сохранением списка база данных будет скопирована в папку {path} (файл с окончанием "
     "«_session_unreadable.db»). Чтобы вернуть прежний список, закройте Quillmere и поставьте этот файл на место "
     "Data/app.db."},

    {"torrent_security_unsafe_paths", "Blocked .torrent: unsafe file paths detected ({paths}).",
     "Блокировка .torrent: обнаружены небезопасные пути файлов ({paths})."},
    {"torrent_security_links_blocked", "Blocked .torrent: symbolic/hard-link entries detected ({paths}).",
     "Блокировка .torrent: обнаружены символические/жесткие ссылки ({paths})."},
    {"torrent_limit_reached",
     "Maximum number of torrents reached ({limit}). Remove old torrents before adding new ones.",
     "Достигнут максимальный лимит торрентов ({limit}). Удалите часть торрентов перед добавлением новых."},

    {"duplicate_title", "Torrent already exists", "Торрент уже существует"},
    {"duplicate_text",
     "This torrent already exists. Add Announce URL trackers from the new file to the existing torrent?",
     "Такой торрент уже добавлен. Добавить Announce URL трекеры из нового файла в существующий торрент?"},
    {"duplicate_add_existing", "Add torrent to existing", "Добавить в существующий торрент"},
    {"duplicate_no_trackers", "No trackers found in this .torrent file.", "В этом .torrent файле нет трекеров."},
    {"duplicate_trackers_added", "Trackers merged into existing torrent: {count}",
     "Трекеры добавлены в существующий торрент: {count}"},

    {"save_folder_empty", "Choose a folder to save the torrent to.", "Выберите папку для сохранения торрента."},
    {"save_folder_parent_reference", "The save folder must not contain \"..\": {path}",
     "Путь к папке сохранения не должен содержать \"..\": {path}"},
    {"save_folder_not_absolute", "The save folder must be a full path: {path}",
     "Папка сохранения должна быть указана полным путём: {path}"},
    {"save_folder_is_file", "The save location is a file, not a folder: {path}",
     "Место сохранения — это файл, а не папка: {path}"},
    {"save_folder_not_writable", "Cannot create or write to the save folder: {path}",
     "Не удаётся создать папку сохранения или записать в неё: {path}"},
    {"content_name_unusable", "The name \"{name}\" has no characters that can be used in a file name.",
     "В имени \"{name}\" нет символов, допустимых в имени файла."},
    {"move_completed_failed", "Could not move \"{name}\" to {path}: {reason}. It stays in {old_path}.",
     "Не удалось переместить \"{name}\" в {path}: {reason}. Торрент остаётся в {old_path}."},

    {"notify_complete_title", "Download Complete", "Загрузка завершена"},
    {"notify_added_title", "Torrent added", "Торрент добавлен"},
    {"notify_added_text", "Added to downloads: {name}", "Добавлено в загрузки: {name}"},
    {"notify_news_title", "Quillmere News", "Новости Quillmere"},
    {"notify_update_title", "Quillmere Update", "Обновление Quillmere"},
    {"notify_update_text", "New version available: {latest}.", "Доступна новая версия: {latest}."},
    {"notify_update_text_required", "Required update available: {latest}.",
     "Доступно обязательное обновление: {latest}."},

    {"notifications_empty", "No notifications yet.", "Нет уведомлений."},
    {"notifications_clear", "Clear notifications", "Очистить уведомления"},
    {"notifications_unread_hint", "Unread notifications: {count}", "Непрочитанные уведомления: {count}"},

    {"news_unread_hint", "Unread news: {count}", "Непрочитанные новости: {count}"},
    {"news_title", "News", "Новости"},
    {"news_refresh", "Refresh", "Обновить"},
    {"news_status_loading", "Loading news...", "Загрузка новостей..."},
    {"news_status_updated", "News updated: {time}", "Новости обновлены: {time}"},
    {"news_status_cached", "Network unavailable, showing cached news.", "Сеть недоступна, показаны новости из кэша."},
    {"news_status_error", "Failed to load news.", "Не удалось загрузить новости."},
    {"news_empty", "No news yet.", "Пока нет новостей."},
    {"news_badge_important", "Important", "Важно"},
    {"news_badge_new", "New", "Новое"},

    {"updates_unread_hint", "Available updates: {count}", "Доступные обновления: {count}"},
    {"updates_check_now", "Check now", "Проверить сейчас"},
    {"updates_open_dialog", "Open update window", "Открыть окно обновления"},

    {"updates_page_title", "Application updates", "Обновления приложения"},
    {"updates_page_hint",
     "Quillmere checks for updates automatically every {hours} h. New versions are installed from the "
     "Quillmere website.",
     "Quillmere автоматически проверяет обновления каждые {hours} ч. Новые версии устанавливаются с сайта "
     "Quillmere."},
    {"updates_page_status_idle", "No update information yet. Click \"Check now\".",
     "Данные об обновлениях еще не получены. Нажмите «Проверить сейчас»."},
    {"updates_page_status_checking", "Checking for updates...", "Проверяем наличие обновлений..."},
    {"updates_page_status_cooldown", "Please wait {seconds} sec before next manual check.",
     "Подождите {seconds} сек перед следующей ручной проверкой."},
    {"updates_page_status_latest", "You are using the latest version ({version}).",
     "У вас установлена последняя версия ({version})."},
    {"updates_page_status_available", "Update available: {latest}.", "Доступно обновление: {latest}."},
    {"updates_page_status_security_error", "Update was blocked by security checks: {reason}",
     "Обновление заблокировано проверками безопасности: {reason}"},
    {"updates_page_status_disabled", "Update checks are disabled in settings.",
     "Проверка обновлений отключена в настройках."},
    {"updates_page_last_check", "Last check: {time}", "Последняя проверка: {time}"},
    {"updates_page_changelog", "What's new:", "Что нового:"},
    {"updates_page_no_changelog", "Changelog is not provided.", "Список изменений не предоставлен."},

    {"update_title", "Update Available", "Доступно обновление"},
    {"update_required", "A required update is available.", "Доступно обязательное обновление."},
    {"update_optional", "A new version is available.", "Доступна новая версия."},
    {"update_download_site", "Open Quillmere website", "Открыть сайт Quillmere"},

    {"torrent_limit_title", "Torrent limit reached", "Достигнут лимит торрентов"},
    {"torrent_limit_nothing_added", "Nothing was added.", "Ничего не добавлено."},
    {"torrent_limit_raise_manual",
     "To keep more torrents, raise \"Max torrents in library\" in Settings, Torrents tab (up to {max}).",
     "Чтобы хранить больше торрентов, увеличьте «Макс. торрентов в библиотеке» в настройках, вкладка "
     "«Торренты» (до {max})."},
    {"torrent_limit_raise_manual_or_large",
     "To keep more torrents, raise \"Max torrents in library\" in Settings, Torrents tab (up to {max}), or choose "
     "the performance profile \"{profile}\" with the automatic limit: this PC can hold up to {large} torrents.",
     "Чтобы хранить больше торрентов, увеличьте «Макс. торрентов в библиотеке» в настройках, вкладка "
     "«Торренты» (до {max}), или выберите профиль производительности «{profile}» с автоматическим лимитом: "
     "этот ПК может держать до {large} торрентов."},
    {"torrent_limit_raise_large",
     "To keep more torrents, choose the performance profile \"{profile}\" in Settings, Internet tab: this PC can "
     "hold up to {large} torrents.",
     "Чтобы хранить больше торрентов, выберите профиль производительности «{profile}» в настройках, вкладка "
     "«Интернет»: этот ПК может держать до {large} торрентов."},
    {"torrent_limit_raise_large_auto",
     "To keep more torrents, set \"Max torrents in library\" to \"Auto\" and choose the performance profile "
     "\"{profile}\" in Settings: this PC can hold up to {large} torrents.",
     "Чтобы хранить больше торрентов, установите «Макс. торрентов в библиотеке» в значение «Авто» и выберите "
     "профиль производительности «{profile}» в настройках: этот ПК может держать до {large} торрентов."},
    {"torrent_limit_raise_none",
     "This is the largest limit this PC supports. Remove torrents you no longer need to make room.",
     "Это наибольший лимит, который поддерживает этот ПК. Удалите ненужные торренты, чтобы освободить место."},
};

}  // namespace

// Returns a view over the whole table. kEntries is a constexpr array at namespace scope with
// static storage duration, so the span stays valid for the life of the program. The anonymous
// namespace gives this kEntries internal linkage, which lets each catalog file define its own
// array with the same name without a link clash; only this function exposes the array.
std::span<const CatalogEntry> message_entries() { return kEntries; }

}  // namespace qm::catalog_parts
