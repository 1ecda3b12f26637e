// Texts of the properties dialog's tracker and peer tables: columns, tracker
// states, the special rows and the decoded tracker errors.
#include "utils/catalog_parts.h"

namespace qm::catalog_parts {

namespace {

// Rows are grouped by key prefix: tracker_col_* column heads, tracker_status_* states,
// tracker_special_* rows, tracker_error_* error texts, peer_* and prop_* labels, and tab_* names.
// Only two error rows take a value, tracker_error_system_code and tracker_error_http_code with
// {code}, while their generic siblings take none. prop_merged_endpoints needs four values, {n},
// {ok}, {fail} and {upd}, and the Russian text carries the same four. prop_active_now and
// prop_total_connected keep a wide gap between the seed and peer counts in both languages.
constexpr CatalogEntry kEntries[] = {
    {"tracker_col_name", "Tracker", "Трекер"},
    {"tracker_col_status", "Status", "Статус"},
    {"tracker_col_seeds", "Seeds", "Сиды"},
    {"tracker_col_peers", "Peers", "Пиры"},
    {"tracker_col_downloaded", "Downloaded", "Скачано"},

    {"tracker_status_ok", "Working", "Работает"},
    {"tracker_status_fail", "Error", "Ошибка"},
    {"tracker_status_updating", "Updating", "Обновляется"},
    {"tracker_status_connected", "Connected", "Подключено"},
    {"tracker_status_allowed", "Allowed", "Разрешен"},
    {"tracker_status_blocked", "Blocked", "Запрещен"},

    {"tracker_special_connected", "Connected now", "Подключено сейчас"},
    {"tracker_special_lpd", "Local peer discovery", "Поиск локальных пиров"},
    {"tracker_special_dht", "DHT", "DHT"},
    {"tracker_special_pex", "Peer exchange", "Обмен пирами"},

    {"tracker_error_timeout", "Tracker request timed out", "Превышено время ожидания ответа трекера"},
    {"tracker_error_dns_not_found", "DNS: host name not found", "DNS: имя хоста не найдено"},
    {"tracker_error_unreachable", "Network/host unreachable", "Сеть/хост недоступен"},
    {"tracker_error_no_route", "Network unreachable (no route to tracker)",
     "Сеть недоступна (нет маршрута к трекеру)"},
    {"tracker_error_refused", "Connection refused by remote host", "Удаленный хост отклонил соединение"},
    {"tracker_error_tls", "TLS/SSL error while connecting to HTTPS tracker",
     "Ошибка TLS/SSL при подключении к HTTPS-трекеру"},
    {"tracker_error_io_aborted", "I/O operation aborted or canceled", "Операция ввода-вывода прервана или отменена"},
    {"tracker_error_system_code", "System network error: {code}", "Системная сетевая ошибка: {code}"},
    {"tracker_error_system_generic", "System network error", "Системная сетевая ошибка"},
    {"tracker_error_not_registered", "Torrent not registered", "Торрент не зарегистрирован"},
    {"tracker_error_service_unavailable", "Service unavailable", "Сервис временно недоступен"},
    {"tracker_error_forbidden", "Access forbidden", "Доступ запрещен"},
    {"tracker_error_unauthorized", "Unauthorized", "Требуется авторизация"},
    {"tracker_error_not_found", "Resource not found", "Ресурс не найден"},
    {"tracker_error_http_code", "HTTP error: {code}", "Ошибка HTTP: {code}"},

    {"peer_kind", "Type", "Тип"},
    {"peer_progress", "Done %", "Готово %"},
    {"peer_seed", "Seed", "Сид"},
    {"peer_peer", "Peer", "Пир"},

    {"prop_trackers_label", "Trackers (one URL per line):", "Трекеры (по одному URL в строке):"},
    {"prop_dht_enabled", "Enable DHT for this torrent", "Включить DHT для этого торрента"},
    {"prop_requests", "Requests", "Запросы"},
    {"prop_flags", "Flags", "Флаги"},
    {"prop_active_now", "Active now: Seed: {seeds}    Peer: {peers}",
     "Активно сейчас: Сид (раздает): {seeds}    Пир (качает): {peers}"},
    {"prop_total_connected", "Total connected: Seed: {seeds}    Peer: {peers}",
     "Всего подключено: Сид: {seeds}    Пир: {peers}"},
    {"prop_peers_note",
     "Note: the main list shows only connected peers/seeds. Properties can include total network counts from "
     "trackers/scrape.",
     "Примечание: в основном списке отображаются только реально подключенные сиды и пиры. В свойствах "
     "показывается оценка всех узлов в сети (по трекерам/скрейпу)."},
    {"prop_merged_endpoints", "Merged endpoints: {n} (working: {ok}, failed: {fail}, updating: {upd}). Click + to expand.",
     "Объединено endpoint: {n} (работает: {ok}, ошибка: {fail}, обновляется: {upd}). Нажмите + для раскрытия."},
    {"prop_refresh_cooldown", "Refresh trackers ({n}s)", "Обновить трекеры ({n}с)"},
    {"prop_tracker_invalid", "Invalid tracker URL: {urls}. Expected udp://, http:// or https:// with a host name.",
     "Неверный адрес трекера: {urls}. Ожидается udp://, http:// или https:// с именем хоста."},
    {"prop_trackers_not_applied", "The engine did not accept the tracker list.", "Движок не принял список трекеров."},
    {"prop_dht_not_applied", "The engine did not change DHT for this torrent.",
     "Движок не изменил DHT для этого торрента."},
    {"tab_general", "General", "Общие"},
    {"tab_peers", "Peers", "Пиры"},
    {"tab_pieces", "Pieces", "Части"},
    {"tab_files", "Files", "Файлы"},
    {"prop_field", "Field", "Поле"},
    {"prop_value", "Value", "Значение"},
    {"prop_peers", "Peers", "Пиры"},
    {"prop_pieces", "Pieces", "Части"},
    {"prop_info_hash", "Info hash", "Хеш"},
    {"prop_ratio", "Ratio", "Рейтинг"},
    {"prop_downloaded_total", "Downloaded", "Скачано"},
    {"prop_priority", "Priority", "Приоритет"},
    {"prop_priority_skip", "Skip", "Не скачивать"},
    {"prop_priority_normal", "Normal", "Обычный"},
    {"prop_priority_high", "High", "Высокий"},
    {"prop_pieces_summary", "Have {have} of {total} pieces; {missing} not available from any connected peer",
     "Есть {have} из {total} частей; {missing} нет ни у одного подключенного пира"},
    {"prop_pieces_legend",
     "Filled: downloaded; grey: missing (lighter when fewer peers have it); red: no connected peer has it",
     "Закрашенные: скачаны; серые: нет (светлее, если у меньшего числа пиров); красные: нет ни у одного пира"},
};

}  // namespace

// Returns the tracker and properties rows as a span over the static array. Adding or removing a
// row changes the span's size with no other edit, because the array length comes from the
// initializer count.
std::span<const CatalogEntry> tracker_entries() { return kEntries; }

}  // namespace qm::catalog_parts
