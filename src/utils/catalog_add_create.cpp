// Texts of the add-torrent dialog (files, save location, security block and
// source notice) and of the torrent creation dialog.
#include "utils/catalog_parts.h"

namespace qm::catalog_parts {

namespace {

// Each entry pairs a key with its English and Russian text as string_views into string literals,
// so the views stay valid for the whole program. Braced names such as {count}, {size}, {path} or
// {percent_used} are left as written for the caller to fill, and in every entry both languages use
// the same names. Keys start with "add_" for the add dialog or "create_" for the creation dialog.
// The details template carries HTML markup around its {url}, and the tracker and web-seed field
// hints read the same in both languages.
constexpr CatalogEntry kEntries[] = {
    {"add_dialog_title", "Add torrent", "Добавление торрента"},
    {"add_files_count", "{count} files", "Файлов: {count}"},
    {"add_total_size", "Size: {size}", "Размер: {size}"},
    {"add_total_size_unknown", "Size: will be known after adding", "Размер: станет известен после добавления"},
    {"add_save_to", "Download this torrent to:", "Скачать этот торрент в:"},
    {"add_name_label", "Name", "Название"},
    {"add_magnet_waiting_name", "Please wait: loading metadata...", "Подождите: загрузка метаданных..."},
    {"add_magnet_waiting", "Please wait: metadata is loading.", "Подождите: загружаются метаданные."},
    {"add_change", "Change", "Изменить"},
    {"add_start_after", "Start download after adding torrent", "Начать загрузку после добавления торрента"},
    {"add_create_subfolder_flat", "Create subfolder for torrents (2+ files only)",
     "Создавать подпапку для торрентов (только от 2 файлов)"},
    {"add_files_search_placeholder", "Search files...", "Поиск файлов..."},
    {"add_rename_failed",
     "Could not rename torrent content files. Torrent was added with the original content name.",
     "Не удалось переименовать файлы торрента. Торрент добавлен с исходным именем содержимого."},
    {"add_select_files_required", "Select at least one file to download.",
     "Выберите хотя бы один файл для загрузки."},
    {"add_files_magnet", "Files: list will be available after adding", "Файлы: список будет доступен после добавления"},
    {"add_files_magnet_placeholder", "Metadata will load after adding this magnet link.",
     "Метаданные загрузятся после добавления этой magnet-ссылки."},
    {"add_drive_label", "Disk", "Диск"},
    {"add_disk_usage", "Disk usage", "Занято на диске"},

    {"add_torrent_security_block_title", "Unsafe torrent file", "Небезопасный торрент-файл"},
    {"add_torrent_security_block_message", "For your safety, Quillmere blocked opening this .torrent file.",
     "В целях вашей безопасности Quillmere заблокировал открытие этого .torrent файла."},
    {"add_torrent_security_block_reason", "Reason: {reason}", "Причина: {reason}"},
    {"add_torrent_security_block_paths", "Unsafe file paths: {paths}", "Небезопасные пути файлов: {paths}"},
    {"add_torrent_security_block_links", "Link entries in torrent: {paths}", "Обнаружены ссылки в торренте: {paths}"},
    {"add_torrent_security_block_hint", "You can disable this check in Settings -> Security.",
     "Отключение проверки: Настройки -> Безопасность."},

    {"add_source_trust_verified_title", "Verified source site", "Проверенный сайт-источник"},
    {"add_source_trust_verified_text", "This site is in the trusted list.", "Этот сайт есть в списке доверенных."},
    {"add_source_trust_unverified_title", "Unverified source site", "Непроверенный сайт-источник"},
    {"add_source_trust_unverified_text", "This site is not in the trusted list. Download may be unsafe.",
     "Этого сайта нет в списке доверенных. Загрузка может быть небезопасной."},
    {"add_source_trust_missing_title", "Source site is unknown", "Сайт-источник неизвестен"},
    {"add_source_trust_missing_text", "Site URL was not detected. Download may be unsafe.",
     "Адрес сайта не определен. Загрузка может быть небезопасной."},
    {"add_source_trust_caution_title", "Source requires caution", "Источник требует осторожности"},
    {"add_source_trust_caution_text", "Warnings were received for this site. Download with caution.",
     "На этот сайт поступали предупреждения. Скачивайте с осторожностью."},
    {"add_source_trust_dangerous_title", "Dangerous source (level {level})", "Опасный источник (уровень {level})"},
    {"add_source_trust_dangerous_text", "This source is marked as dangerous. We recommend not downloading from it.",
     "Этот источник отмечен как опасный. Не рекомендуем скачивать с него."},
    {"add_source_trust_reason", "Reason: {reason}", "Причина: {reason}"},
    {"add_source_trust_url_label", "Source URL: {url}", "Адрес источника: {url}"},
    {"add_source_trust_url_missing", "Source URL: not detected.", "Адрес источника: не определен."},
    {"add_source_trust_list_unavailable", "Trusted sites list is unavailable. Source is treated as unverified.",
     "Список доверенных сайтов недоступен. Источник считается непроверенным."},
    {"add_source_trust_details_show", "Show details", "Показать подробности"},
    {"add_source_trust_details_hide", "Hide details", "Скрыть подробности"},
    // {url} is the project's website, filled in by the caller.
    {"add_source_trust_details_template",
     "<p><b>How the status is decided</b><br/>Quillmere compares the site the torrent came from with the "
     "list of sites checked by the Quillmere team.</p>"
     "<p>To report a dangerous tracker or site, or to appeal against the status of your site, write to us "
     "on the <a href=\"{url}\">Quillmere website</a>.</p>",
     "<p><b>Как определяется статус</b><br/>Quillmere сверяет сайт, с которого получен торрент, со списком "
     "сайтов, проверенных командой Quillmere.</p>"
     "<p>Чтобы пожаловаться на опасный трекер или сайт либо обжаловать статус своего сайта, напишите нам "
     "на <a href=\"{url}\">сайте Quillmere</a>.</p>"},
    {"add_column_name", "Name", "Имя"},
    {"add_column_size", "Total size", "Общий размер"},
    {"add_select_all", "Select all", "Выбрать все"},
    {"add_unselect_all", "Unselect all", "Снять все"},
    {"add_switch_on", "On", "Вкл"},
    {"add_switch_off", "Off", "Выкл"},
    {"add_drive_item", "{root} (free {free} of {total})", "{root} (свободно {free} из {total})"},
    {"add_disk_usage_text", "{root} used {percent_used}% | free {free} of {total}",
     "{root} занято {percent_used}% | свободно {free} из {total}"},
    {"add_not_enough_space", "Not enough free space: the selected files need {needed}, {free} is free.",
     "Недостаточно места: выбранным файлам нужно {needed}, свободно {free}."},

    {"create_title", "Create .torrent", "Создание .torrent"},
    {"create_choose_file", "File", "Файл"},
    {"create_choose_folder", "Folder", "Папка"},
    {"create_select_source", "Select file or folder to share", "Выберите файл или папку для раздачи"},
    {"create_save_as", "Path to save finished .torrent", "Путь для сохранения готового .torrent"},
    {"create_done", "Torrent created.", "Торрент создан."},
    {"create_done_started", "Torrent created and added for seeding.", "Торрент создан и добавлен на раздачу."},
    {"create_progress_text", "Creating .torrent file, please wait...", "Создание .torrent файла, подождите..."},

    {"create_error_source_missing", "Select a valid source file or folder.",
     "Выберите корректный файл или папку источника."},
    {"create_error_output_missing", "Specify where to save the .torrent file.", "Укажите путь сохранения .torrent файла."},
    {"create_error_output_unwritable", "No write access to folder: {path}. Choose another save path.",
     "Нет прав на запись в папку: {path}. Выберите другой путь сохранения."},
    {"create_error_no_files", "No files found in selected source. Choose a file or a non-empty folder.",
     "В выбранном источнике нет файлов. Выберите файл или непустую папку."},
    {"create_error_output_inside_source", "The .torrent file cannot be saved inside its source: {path}. Choose another save path.",
     "Нельзя сохранить .torrent файл внутри источника: {path}. Выберите другой путь сохранения."},
    {"create_error_source_changed",
     "Files of the source changed while the torrent was being created: {path}. Try again once they stay unchanged.",
     "Файлы источника изменились во время создания торрента: {path}. Повторите, когда они перестанут меняться."},
    {"create_cancelled", "Torrent creation cancelled. No file was written.", "Создание торрента отменено. Файл не записан."},
    {"create_cancelling", "Cancelling...", "Отмена..."},
    {"create_progress_counts", "Files hashed: {processed} of {count}. Data: {done} of {total}.",
     "Обработано файлов: {processed} из {count}. Данные: {done} из {total}."},
    {"create_tracker_placeholder", "udp://tracker.example.org:1337/announce", "udp://tracker.example.org:1337/announce"},
    {"create_web_seed_placeholder", "https://example.org/files/", "https://example.org/files/"},

    {"create_window_source_group", "Source selection", "Выбор источника"},
    {"create_window_source_path", "Source file or folder", "Исходный файл или папка"},
    {"create_window_torrent_settings", "Torrent settings", "Настройки торрента"},
    {"create_window_trackers", "Trackers", "Трекеры"},
    {"create_window_web_seeds", "Web seeds", "Веб-сиды"},
    {"create_window_description", "Description", "Описание"},
    {"create_window_piece_size", "Piece size (KB/MB)", "Размер части (КБ/МБ)"},
    {"create_window_piece_hint",
     "Auto picks the piece size from the total size. Larger pieces make the .torrent file smaller; smaller "
     "pieces suit small shares.",
     "В режиме «Авто» размер части подбирается по общему размеру. Крупные части уменьшают .torrent файл, "
     "мелкие подходят для небольших раздач."},
    {"create_window_other_group", "Other", "Прочее"},
    {"create_window_related_group", "Related", "Связанное"},
    {"create_window_site", "Site", "Сайт"},
    {"create_window_rss", "RSS", "RSS"},
    {"create_window_similar", "Related torrents", "Похожие торренты"},
    {"create_window_output", "Path to save finished .torrent", "Путь для сохранения готового .torrent"},
    {"create_window_browse", "Browse", "Обзор"},
    {"create_window_start_seeding", "Start seeding after create", "Начать раздачу после создания"},
    {"create_window_private", "Private torrent", "Приватный торрент"},
    {"create_window_save_order", "Keep file order", "Сохранять порядок файлов"},
    {"create_window_encrypt", "Create with encryption", "Создать с шифрованием"},
    {"create_window_create_btn", "Create", "Создать"},

    {"create_piece_auto", "Auto (Recommended)", "Авто (рекомендуется)"},
    {"create_piece_256k", "256 KB", "256 КБ"},
    {"create_piece_512k", "512 KB", "512 КБ"},
    {"create_piece_1m", "1 MB", "1 МБ"},
    {"create_piece_2m", "2 MB", "2 МБ"},
    {"create_piece_4m", "4 MB", "4 МБ"},
};

}  // namespace

// The array converts to a span over all its entries. The catalog index copies them after the
// import part's entries and before the page part's. Because that index keeps the first entry of a
// key, a key here that an earlier part already holds would never be found.
std::span<const CatalogEntry> add_create_entries() { return kEntries; }

}  // namespace qm::catalog_parts
