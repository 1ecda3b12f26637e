// Texts of the about dialog, the support page and the partner VPN page.
#include "utils/catalog_parts.h"

namespace qm::catalog_parts {

namespace {

// Rows follow the same order of key, English, Russian. about_capabilities joins seven bullet
// lines: items one to six end in \n and the seventh does not, so the text has six line breaks and
// no trailing one. about_clients_trackers_text and support_text embed HTML tags such as <p>, <b>,
// <code> and <br/> in both languages, so an edit must keep the tags paired the same way in each
// translation. The four vpn_meta_* rows share the single brace name {value}, and support_wallet
// uses {wallet}.
constexpr CatalogEntry kEntries[] = {
    {"about_title", "About Quillmere", "О программе Quillmere"},
    {"about_description",
     "Quillmere is a portable BitTorrent client for Windows. It runs from its own folder and keeps all of its "
     "data there.",
     "Quillmere — портативный BitTorrent-клиент для Windows. Он запускается из своей папки и хранит в ней все "
     "свои данные."},
    {"about_capabilities_title", "Capabilities", "Возможности"},
    {"about_capabilities",
     "• Downloading and seeding torrents and magnet links\n"
     "• Download queue with actions when it finishes\n"
     "• Speed limits and a quiet-hours scheduler\n"
     "• Seeding data that is already on disk without downloading it again\n"
     "• Creating torrents\n"
     "• Import from other BitTorrent clients\n"
     "• Checking completed downloads with VirusTotal",
     "• Загрузка и раздача торрентов и magnet-ссылок\n"
     "• Очередь загрузок с действиями по ее завершении\n"
     "• Ограничения скорости и планировщик тихих часов\n"
     "• Раздача уже скачанных данных без повторной загрузки\n"
     "• Создание торрентов\n"
     "• Импорт из других BitTorrent-клиентов\n"
     "• Проверка завершенных загрузок через VirusTotal"},
    {"about_changes_title", "What's new", "Что нового"},
    {"about_changes_list",
     "• Import of torrents from other clients in batches\n"
     "• Source site check in the add dialog\n"
     "• Session profiles\n"
     "• Light and dark themes with presets",
     "• Импорт торрентов из других клиентов партиями\n"
     "• Проверка сайта-источника в окне добавления\n"
     "• Профили сессий\n"
     "• Светлая и тёмная темы с готовыми шаблонами"},
    {"about_contact", "Contacts", "Контакты"},
    {"about_site", "Website", "Сайт"},
    {"about_tab_overview", "Overview", "Обзор"},
    {"about_tab_clients_trackers", "Clients and trackers", "Клиенты и трекеры"},
    {"about_clients_trackers_title", "How Quillmere introduces itself", "Как Quillmere представляется"},
    {"about_clients_trackers_text",
     "<p><b>Other clients</b><br/>Quillmere introduces itself to peers with the peer id prefix "
     "<code>{peer_prefix}</code>, for example <code>{peer_id_example}</code>. Peers that run Quillmere are "
     "shown as Quillmere with their version.</p>"
     "<p><b>Trackers</b><br/>Trackers and web seeds see the user agent <code>{user_agent}</code>. A private "
     "tracker with a list of allowed clients may need to add it.</p>",
     "<p><b>Другие клиенты</b><br/>Quillmere представляется пирам префиксом peer id "
     "<code>{peer_prefix}</code>, например <code>{peer_id_example}</code>. Пиры, у которых запущен "
     "Quillmere, отображаются как Quillmere с номером версии.</p>"
     "<p><b>Трекеры</b><br/>Трекеры и веб-сиды видят user agent <code>{user_agent}</code>. Закрытому "
     "трекеру со списком разрешенных клиентов может потребоваться добавить его.</p>"},

    {"support_title", "Support the project", "Поддержать проект"},
    {"support_header", "Quillmere is free. If you like it, you can support its development.",
     "Quillmere бесплатен. Если он вам нравится, вы можете поддержать его развитие."},
    {"support_wallet", "Wallet: {wallet}", "Кошелек: {wallet}"},
    {"support_copy", "Copy address", "Копировать адрес"},
    {"support_open", "Open payment page", "Открыть страницу оплаты"},
    {"support_copied", "Wallet address copied.", "Адрес кошелька скопирован."},
    {"support_text",
     "<p>Quillmere is made by a small team and stays free, without paid features or ads in the torrent "
     "list.</p><p>Your support pays for servers, testing and new features. <b>Thank you!</b></p>",
     "<p>Quillmere делает небольшая команда, и он остается бесплатным: без платных функций и рекламы в "
     "списке торрентов.</p><p>Ваша поддержка идет на серверы, тестирование и новые функции. "
     "<b>Спасибо!</b></p>"},

    {"vpn_back", "Back to torrents", "Назад к торрентам"},
    {"vpn_title", "Nimbrel VPN", "Nimbrel VPN"},
    {"vpn_desc",
     "A fast and secure VPN from the makers of Quillmere. It protects your connection and keeps your traffic "
     "private.",
     "Быстрый и надежный VPN от создателей Quillmere. Защищает ваше соединение и сохраняет трафик в тайне."},
    {"vpn_cta", "Download Nimbrel VPN", "Скачать Nimbrel VPN"},
    {"vpn_cta_site", "Open the Nimbrel VPN website", "Открыть сайт Nimbrel VPN"},
    {"vpn_features_title", "Why Nimbrel VPN", "Почему Nimbrel VPN"},
    {"vpn_features_sub", "Everything you need for a safe and open internet",
     "Все, что нужно для безопасного и свободного интернета"},
    {"vpn_feature_speed_title", "High speed", "Высокая скорость"},
    {"vpn_feature_speed_desc", "Fast servers without throttling, torrents included.",
     "Быстрые серверы без ограничения скорости, в том числе для торрентов."},
    {"vpn_feature_security_title", "Security", "Безопасность"},
    {"vpn_feature_security_desc", "Modern encryption protects your data on any network.",
     "Современное шифрование защищает ваши данные в любой сети."},
    {"vpn_feature_privacy_title", "Privacy", "Конфиденциальность"},
    {"vpn_feature_privacy_desc", "Your IP address stays hidden and no activity logs are kept.",
     "Ваш IP-адрес скрыт, журналы активности не ведутся."},
    {"vpn_feature_servers_title", "Many locations", "Много локаций"},
    {"vpn_feature_servers_desc", "Servers in many countries to choose from.", "Серверы во многих странах на выбор."},
    {"vpn_feature_unlimited_title", "No limits", "Без ограничений"},
    {"vpn_feature_unlimited_desc", "Unlimited traffic and bandwidth.", "Безлимитный трафик и скорость."},
    {"vpn_feature_support_title", "Support", "Поддержка"},
    {"vpn_feature_support_desc", "Help whenever you need it.", "Помощь, когда она нужна."},
    {"vpn_meta_version", "Version: {value}", "Версия: {value}"},
    {"vpn_meta_release", "Release date: {value}", "Дата выпуска: {value}"},
    {"vpn_meta_platform", "Platform: {value}", "Платформа: {value}"},
    {"vpn_meta_size", "Size: {value}", "Размер: {value}"},
};

}  // namespace

// Exposes this file's rows as a read-only span over the static array. Like the other *_entries
// functions declared in catalog_parts.h, it does no merging or lookup itself, and the view covers
// every row in source order.
std::span<const CatalogEntry> page_entries() { return kEntries; }

}  // namespace qm::catalog_parts
