// Texts of the main window: title, pages, left menu, torrent list, context
// menu, tray, statuses, banners and the engine status line.
#include "utils/catalog_parts.h"

namespace qm::catalog_parts {

namespace {

// Rows cover the window's tabs, list headers, context menu, tray, themes and side menu, plus
// status, core and banner texts. The status_waiting_*_pos rows take {pos}, and
// limits_conflict_banner_text takes {dl} and {ul}, which its wording gives in KB/s. Some keys
// share an English text but differ in Russian. For example, header_down and download_button both
// read Download but become Загрузка and Скачать, and ctx_pause and menu_pause both read Pause but
// become Приостановить and Пауза. So code must pick a row by its key, never by its English text.
constexpr CatalogEntry kEntries[] = {
    {"app_title", "Quillmere", "Quillmere"},

    {"tab_active", "Torrents", "Торренты"},
    {"tab_search", "VPN client", "VPN-клиент"},
    {"tab_library", "Library", "Библиотека"},
    {"tab_notifications", "Notifications", "Уведомления"},
    {"tab_news", "News", "Новости"},
    {"tab_updates", "Updates", "Обновления"},
    {"tab_overview", "Overview", "Обзор"},
    {"tab_trackers", "Trackers", "Трекеры"},
    {"tab_trackers_data", "Tracker data", "Данные трекеров"},

    {"search_placeholder", "Search torrents...", "Поиск торрентов..."},
    {"search_button", "Search", "Найти"},
    {"search_all", "All", "Все"},
    {"search_movies", "Movies", "Фильмы"},
    {"search_tv", "TV shows", "Сериалы"},
    {"search_games", "Games", "Игры"},
    {"search_software", "Software", "Программы"},
    {"search_music", "Music", "Музыка"},

    {"download_button", "Download", "Скачать"},

    {"header_name", "Name", "Название"},
    {"header_size", "Size", "Размер"},
    {"header_progress", "Progress", "Прогресс"},
    {"header_down", "Download", "Загрузка"},
    {"header_up", "Upload", "Отдача"},
    {"header_eta", "ETA", "Осталось"},
    {"header_uploaded_total", "Uploaded", "Отдано"},
    {"header_state", "State", "Состояние"},
    {"header_title", "Title", "Заголовок"},
    {"header_date", "Date", "Дата"},
    {"header_seeds", "Seeds", "Сиды"},
    {"header_leeches", "Leechers", "Личи"},
    {"header_quality", "Quality", "Качество"},
    {"header_lang", "Language", "Язык"},
    {"header_source", "Source", "Источник"},
    {"header_action", "Action", "Действие"},
    {"header_time", "Time", "Время"},
    {"header_message", "Message", "Сообщение"},
    {"header_path", "Path", "Путь"},
    {"header_completed", "Completed", "Завершено"},
    {"header_client", "Client", "Клиент"},
    {"header_ip", "IP", "IP"},

    {"rename_torrent_placeholder", "Enter torrent name", "Введите название торрента"},

    {"limits_title", "Speed limits", "Ограничения скорости"},
    {"limits_download", "Download (KB/s, 0 = unlimited)", "Загрузка (КБ/с, 0 = без ограничений)"},
    {"limits_upload", "Upload (KB/s, 0 = unlimited)", "Отдача (КБ/с, 0 = без ограничений)"},
    {"limits_conflict_banner_text",
     "Attention: global speed limits are active in Settings (Download: {dl} KB/s, Upload: {ul} KB/s). "
     "To use per-torrent limits, set both values to 0 in Settings.",
     "Внимание: в настройках включены общие ограничения скорости (загрузка: {dl} КБ/с, отдача: {ul} КБ/с). "
     "Чтобы задавать ограничения для отдельных торрентов, установите в настройках оба значения в 0."},
    {"limits_conflict_banner_reset_button", "Reset limits", "Сбросить ограничения"},

    {"import_missing_banner_text", "Torrents with deleted status (source data not found): {count}.",
     "Торренты со статусом «Удален» (исходные данные не найдены): {count}."},
    {"import_missing_banner_resume_button", "Start download", "Начать загрузку"},
    {"import_missing_banner_remove_button", "Remove from list", "Убрать из списка"},

    {"core_initializing", "Initializing core...", "Инициализация ядра..."},
    {"core_disabled", "Core disabled: {reason}", "Ядро отключено: {reason}"},
    {"core_error", "Core error: {reason}", "Ошибка ядра: {reason}"},
    {"core_disabled_flag", "Torrent core disabled by --no-core", "Торрент-ядро отключено флагом --no-core"},

    {"ctx_stop", "Stop", "Остановить"},
    {"ctx_pause", "Pause", "Приостановить"},
    {"ctx_resume", "Resume", "Возобновить"},
    {"ctx_queue_download_add", "Add to download queue", "Добавить в очередь загрузки"},
    {"ctx_queue_download_remove", "Remove from download queue", "Убрать из очереди загрузки"},
    {"ctx_queue_seed_add", "Add to seed queue", "Добавить в очередь раздачи"},
    {"ctx_queue_seed_remove", "Remove from seed queue", "Убрать из очереди раздачи"},
    {"ctx_remove", "Remove", "Удалить"},
    {"ctx_remove_files", "Remove + Files", "Удалить + файлы"},
    {"ctx_open_file", "Open File", "Открыть файл"},
    {"ctx_open_folder", "Open Folder", "Открыть папку"},
    {"ctx_copy_magnet_url", "Copy Magnet URL", "Копировать magnet-ссылку"},
    {"ctx_properties", "Properties", "Свойства"},
    {"ctx_refresh_torrents", "Refresh trackers", "Обновить трекеры"},
    {"ctx_pin", "Pin torrent", "Закрепить торрент"},
    {"ctx_unpin", "Unpin torrent", "Открепить торрент"},
    {"ctx_limits", "Speed restriction", "Ограничение скорости"},
    {"ctx_limits_reset", "Reset limits", "Сбросить ограничения"},

    {"seed_queue_target_title", "Seed Queue Target", "Цель очереди раздачи"},
    {"seed_queue_target_value", "Upload amount", "Объем отдачи"},
    {"seed_queue_target_unit", "Unit", "Единица"},
    {"seed_queue_target_hint", "After reaching this upload amount, queue switches to the next torrent.",
     "После достижения этого объема отдачи очередь переключится на следующий торрент."},

    {"stat_downloaded", "Downloaded", "Скачано"},
    {"stat_uploaded", "Uploaded", "Отдано"},

    {"status_downloading", "Downloading", "Скачивается"},
    {"status_waiting", "Waiting", "Ожидание"},
    {"status_waiting_download_pos", "Download queue No. {pos}", "Очередь загрузки №{pos}"},
    {"status_waiting_seed_pos", "Seed queue No. {pos}", "Очередь раздачи №{pos}"},
    {"status_checking", "Checking", "Проверяется"},
    {"status_seeding", "Seeding", "Раздается"},
    {"status_paused", "Paused", "Пауза"},
    {"status_stopped", "Stopped", "Остановлен"},
    {"status_removed", "Removed", "Удален"},

    {"startup_verify_banner_text",
     "Checking torrent data after start: {count}. Torrents continue when the check is finished.",
     "Проверка данных торрентов после запуска: {count}. Торренты продолжат работу после завершения проверки."},
    {"startup_verify_interrupt_title", "Data check in progress", "Идет проверка данных"},
    {"startup_verify_interrupt_text", "Torrent data is still being checked. Interrupt the check?",
     "Данные торрентов еще проверяются. Прервать проверку?"},
    {"startup_error", "Startup Error", "Ошибка запуска"},
    {"startup_error_details", "See app.log for details.", "Смотри app.log для деталей."},

    {"action_settings", "Settings", "Настройки"},

    {"lang_ru", "Russian", "Русский"},
    {"lang_en", "English", "Английский"},

    {"assoc_title", "Default App", "Приложение по умолчанию"},
    {"assoc_manual_text",
     "Windows could not open the default apps page. Open Settings → Apps → Default apps and choose "
     "Quillmere for the .torrent file type and for the MAGNET link type.",
     "Не удалось открыть страницу приложений по умолчанию. Откройте Параметры → Приложения → "
     "Приложения по умолчанию и выберите Quillmere для типа файлов .torrent и для типа ссылок MAGNET."},

    {"dht_label", "DHT", "DHT"},
    {"dht_off", "Off", "Выкл"},

    {"tray_show", "Show", "Показать"},
    {"tray_hide", "Hide", "Скрыть"},
    {"tray_pause_all", "Pause all torrents", "Приостановить все торренты"},
    {"tray_resume_all", "Resume all torrents", "Возобновить все торренты"},
    {"tray_limit_download", "Download limit", "Ограничение загрузки"},
    {"tray_limit_upload", "Upload limit", "Ограничение отдачи"},
    {"tray_limit_unlimited", "Unlimited", "Без ограничений"},
    {"tray_quit", "Quit", "Выход"},

    {"theme_dark", "Dark", "Тёмная"},
    {"theme_light", "Light", "Светлая"},

    {"menu_add", "Open torrent", "Открыть торрент"},
    {"menu_magnet", "Magnet", "Magnet-ссылка"},
    {"menu_create", "Create torrent", "Создать торрент"},
    {"menu_resume", "Start", "Запустить"},
    {"menu_pause", "Pause", "Пауза"},
    {"menu_stop", "Stop", "Остановить"},
    {"menu_remove", "Remove", "Удалить"},
    {"menu_refresh_trackers", "Refresh trackers", "Обновить трекеры"},
    {"menu_theme", "Theme", "Тема"},
    {"menu_settings", "Settings", "Настройки"},
    {"menu_support", "Support", "Поддержать"},
    {"menu_about", "About", "О программе"},
    {"menu_collapse", "Collapse menu", "Свернуть меню"},
    {"menu_expand", "Expand menu", "Развернуть меню"},
};

}  // namespace

// Returns the main-window rows as a read-only span. The header comment in catalog_parts.h assigns
// the joining of tables to catalog.cpp, and this function only hands out its own array.
std::span<const CatalogEntry> window_entries() { return kEntries; }

}  // namespace qm::catalog_parts
