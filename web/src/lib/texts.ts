export type Language = 'en' | 'ru';

// Domains named in the texts and the credit line.
export const MAKER_DOMAIN = 'tolvin.dev';
export const PORTAL_LINK = 'https://discord.com/developers/applications';

const en = {
  appTagline: 'Music presence for Discord',
  nowPlaying: 'Now playing',
  sources: 'Sources',
  settings: 'Settings',
  switchLanguage: 'Switch language',
  waitingTitle: 'Waiting for music',
  waitingBody: 'Start a track in your player or browser. It will appear here and in your Discord profile.',
  noMetadataBody:
    'A media session was found, but its source did not provide a title or artist. Nothing is published until real metadata arrives.',
  platformLimitedTitle: 'Platform limitation',
  platformLimitedBody:
    "This operating system has no public API for reading other apps' media sessions, so nothing can be shown or published.",
  unknownTrack: 'Unknown track',
  unknownArtist: 'Unknown artist',
  playing: 'Playing',
  paused: 'Paused',
  stopped: 'Stopped',
  positionUnavailable: 'Position not reported by this source',
  openTrack: 'Open track',
  controlPrevious: 'Previous',
  controlPlay: 'Play',
  controlPause: 'Pause',
  controlNext: 'Next',
  controlUnsupported: 'This source does not accept that command.',
  controlFailed: 'Command failed. Check that the player is still open.',
  discordConnected: 'Discord connected',
  discordDisconnected: 'Discord offline',
  publishingOn: 'Publishing on',
  publishingOff: 'Publishing off',
  publishingSuspended: 'Publishing paused',
  sourcesEmpty: 'No media sessions detected.',
  sourcesHint: 'Pick a source to pin it. Auto chooses the most relevant playing session.',
  sourceAuto: 'Auto',
  sourcePinned: 'Pinned',
  sourceUntitled: 'No track title',
  discordEnabled: 'Enable Discord Rich Presence',
  clientId: 'Discord Application ID',
  clientIdHint: 'Create an application at discord.com/developers/applications and paste its public Application ID.',
  clientIdInvalid: 'Application ID must be 17 to 20 digits.',
  minInterval: 'Minimum update interval (seconds)',
  minIntervalHint: 'Discord rate-limits presence updates. 15 seconds is the safe minimum.',
  diagnostics: 'Write diagnostic logs',
  language: 'Language',
  theme: 'Theme',
  themeTolvin: 'Tolvin Silver',
  themeSilver: 'Silver',
  themeIndigo: 'Dark Indigo',
  themeMilk: 'Milk',
  save: 'Save',
  saved: 'Saved',
  privacyNote:
    'Only track metadata is shared, through the official local Discord client. No tokens, no cookies, no analytics.',
  extensionTitle: 'Browser extension bridge',
  extensionToken: 'Bridge token',
  extensionHint: 'Paste this token into the extension options. Default port 45615.',
  extStepChoose: 'Choose your browser',
  extStepOpen: 'Open the extensions page and the extension folder',
  extOpenPage: 'Open extensions page',
  extOpenFolder: 'Open extension folder',
  extStepLoad:
    'On the extensions page turn on Developer mode, press Load unpacked and select the folder that just opened.',
  extStepToken: "Open the extension's options, paste the token below and press Save.",
  extNoBrowsers:
    'No supported Chromium browser was found. Install Chrome, Edge, Brave, Opera, Vivaldi or Yandex Browser.',
  extOpenFailed: 'Could not open the browser.',
  extFolderOpened: 'Folder:',
  extFolderMissing:
    'The extension folder is not part of this build. Use the installer version, or take the extension from the release zip.',
  extFirefoxNote: 'Firefox is not supported yet.',
  extensionOff: 'Bridge is disabled in settings.',
  copy: 'Copy',
  copied: 'Copied',
  bridgeRestart: 'Port and on/off changes apply after restarting the app. A new token works immediately.',
  bridgeRegenerate: 'Generate new token',
  bridgeRegenerateConfirm:
    'Generate a new bridge token? The browser extension stops working until you paste the new token into its options.',
  setupWelcome: 'Show your music in Discord',
  setupIntro:
    'Tolvin Player displays the track you are listening to on your Discord profile: cover, title, artist and a progress bar. It does not play or download music. It only reads what your player is already showing.',
  setupStepsLabel: 'Quick setup, about 2 minutes',
  setupStep1Title: 'Create a Discord application',
  setupStep1Body:
    'Open the Discord Developer Portal, press New Application and give it a name. This name appears in your profile as "Listening to ...".',
  setupStep2Title: 'Paste its Application ID',
  setupStep2Body: 'On the General Information page, copy the Application ID (17 to 20 digits) and paste it below.',
  setupStep3Title: 'Play something',
  setupStep3Body:
    'Keep the Discord desktop app open and start music in Spotify, Apple Music or a browser. It appears in your profile within seconds.',
  setupPortalLabel: 'Developer Portal link',
  setupCopyLink: 'Copy link',
  setupSave: 'Save and continue',
  previewTitle: 'How it looks in Discord',
  previewListening: 'Listening to',
  sectionDiscord: 'Discord',
  sectionAppearance: 'Appearance',
  sectionAdvanced: 'Advanced',
  sourcesIntro: 'Everything Tolvin Player can currently see. Normally you do not need to change anything here.',
  sourcesExtensionTip:
    'Using SoundCloud, YouTube Music, Yandex Music or VK in a browser? Install the browser extension from Settings to show the exact site name and link.',
  waitingHint: 'Supported: Spotify, Apple Music, SoundCloud, YouTube Music, Yandex Music, VK.',
  discordHelpOffline: 'Open the Discord desktop app. The web version cannot receive a status.',
  uploadCovers: 'Upload covers missing from catalogs',
  uploadCoversHint:
    'Off by default. When the cover exists only in your player, the image is sent to a public file host (catbox.moe) so Discord can show it. Nothing else is sent.',
};

export type Texts = typeof en;

const ru: Texts = {
  appTagline: 'Музыкальный статус для Discord',
  nowPlaying: 'Сейчас играет',
  sources: 'Источники',
  settings: 'Настройки',
  switchLanguage: 'Сменить язык',
  waitingTitle: 'Ждём музыку',
  waitingBody: 'Запустите трек в плеере или браузере. Он появится здесь и в вашем профиле Discord.',
  noMetadataBody:
    'Медиасессия найдена, но источник не передал название или исполнителя. Ничего не публикуется, пока не появятся реальные данные.',
  platformLimitedTitle: 'Ограничение платформы',
  platformLimitedBody:
    'Эта ОС не предоставляет публичного API для чтения медиасессий других приложений, поэтому показать или опубликовать ничего нельзя.',
  unknownTrack: 'Неизвестный трек',
  unknownArtist: 'Неизвестный исполнитель',
  playing: 'Воспроизводится',
  paused: 'Пауза',
  stopped: 'Остановлено',
  positionUnavailable: 'Источник не сообщает позицию',
  openTrack: 'Открыть трек',
  controlPrevious: 'Предыдущий',
  controlPlay: 'Воспроизвести',
  controlPause: 'Пауза',
  controlNext: 'Следующий',
  controlUnsupported: 'Источник не принимает эту команду.',
  controlFailed: 'Команда не выполнена. Проверьте, что плеер ещё открыт.',
  discordConnected: 'Discord подключён',
  discordDisconnected: 'Discord не в сети',
  publishingOn: 'Публикация включена',
  publishingOff: 'Публикация выключена',
  publishingSuspended: 'Публикация приостановлена',
  sourcesEmpty: 'Медиасессии не найдены.',
  sourcesHint: 'Выберите источник, чтобы закрепить его. «Авто» выбирает наиболее подходящую играющую сессию.',
  sourceAuto: 'Авто',
  sourcePinned: 'Закреплён',
  sourceUntitled: 'Без названия',
  discordEnabled: 'Включить Discord Rich Presence',
  clientId: 'Application ID Discord',
  clientIdHint: 'Создайте приложение на discord.com/developers/applications и вставьте его публичный Application ID.',
  clientIdInvalid: 'Application ID должен состоять из 17–20 цифр.',
  minInterval: 'Минимальный интервал обновления (секунды)',
  minIntervalHint: 'Discord ограничивает частоту обновлений статуса. 15 секунд — безопасный минимум.',
  diagnostics: 'Писать диагностический журнал',
  language: 'Язык',
  theme: 'Тема',
  themeTolvin: 'Tolvin Silver',
  themeSilver: 'Серебристая',
  themeIndigo: 'Тёмный индиго',
  themeMilk: 'Молочная',
  save: 'Сохранить',
  saved: 'Сохранено',
  privacyNote:
    'Передаются только метаданные трека через официальный локальный клиент Discord. Без токенов, cookies и аналитики.',
  extensionTitle: 'Мост для браузерного расширения',
  extensionToken: 'Токен моста',
  extensionHint: 'Вставьте этот токен в настройки расширения. Порт по умолчанию — 45615.',
  extStepChoose: 'Выберите браузер',
  extStepOpen: 'Откройте страницу расширений и папку с расширением',
  extOpenPage: 'Открыть страницу расширений',
  extOpenFolder: 'Открыть папку расширения',
  extStepLoad:
    'На странице расширений включите режим разработчика, нажмите «Загрузить распакованное расширение» и выберите только что открытую папку.',
  extStepToken: 'Откройте настройки расширения, вставьте токен ниже и нажмите «Сохранить».',
  extNoBrowsers:
    'Подходящий браузер на базе Chromium не найден. Установите Chrome, Edge, Brave, Opera, Vivaldi или Яндекс Браузер.',
  extOpenFailed: 'Не удалось открыть браузер.',
  extFolderOpened: 'Папка:',
  extFolderMissing:
    'Папки с расширением нет в этой сборке. Используйте установщик или возьмите расширение из zip-файла релиза.',
  extFirefoxNote: 'Firefox пока не поддерживается.',
  extensionOff: 'Мост отключён в настройках.',
  copy: 'Копировать',
  copied: 'Скопировано',
  bridgeRestart: 'Порт и включение применяются после перезапуска приложения. Новый токен работает сразу.',
  bridgeRegenerate: 'Создать новый токен',
  bridgeRegenerateConfirm:
    'Создать новый токен моста? Расширение перестанет работать, пока вы не вставите новый токен в его настройки.',
  setupWelcome: 'Покажите свою музыку в Discord',
  setupIntro:
    'Tolvin Player показывает в вашем профиле Discord трек, который вы слушаете: обложку, название, исполнителя и полоску прогресса. Программа ничего не проигрывает и не скачивает, она только читает то, что уже показывает ваш плеер.',
  setupStepsLabel: 'Быстрая настройка, около 2 минут',
  setupStep1Title: 'Создайте приложение Discord',
  setupStep1Body:
    'Откройте портал разработчиков Discord, нажмите New Application и дайте имя. Это имя появится в профиле как «Слушает ...».',
  setupStep2Title: 'Вставьте его Application ID',
  setupStep2Body: 'На странице General Information скопируйте Application ID (17–20 цифр) и вставьте ниже.',
  setupStep3Title: 'Включите музыку',
  setupStep3Body:
    'Оставьте приложение Discord открытым и запустите музыку в Spotify, Apple Music или браузере. Через несколько секунд она появится в профиле.',
  setupPortalLabel: 'Ссылка на портал разработчиков',
  setupCopyLink: 'Копировать ссылку',
  setupSave: 'Сохранить и продолжить',
  previewTitle: 'Так это видно в Discord',
  previewListening: 'Слушает',
  sectionDiscord: 'Discord',
  sectionAppearance: 'Внешний вид',
  sectionAdvanced: 'Дополнительно',
  sourcesIntro: 'Всё, что Tolvin Player сейчас видит. Обычно здесь ничего менять не нужно.',
  sourcesExtensionTip:
    'Слушаете SoundCloud, YouTube Music, Яндекс Музыку или VK в браузере? Установите расширение (см. Настройки), чтобы показывать точное название сайта и ссылку.',
  waitingHint: 'Поддерживаются: Spotify, Apple Music, SoundCloud, YouTube Music, Яндекс Музыка, VK.',
  discordHelpOffline: 'Откройте приложение Discord на компьютере. Веб-версия не принимает статус.',
  uploadCovers: 'Загружать обложки, которых нет в каталогах',
  uploadCoversHint:
    'По умолчанию выключено. Если обложка есть только в вашем плеере, картинка отправляется на публичный файлообменник (catbox.moe), чтобы Discord смог её показать. Больше ничего не отправляется.',
};

export const TEXTS: Record<Language, Texts> = { en, ru };

export function isLanguage(value: unknown): value is Language {
  return value === 'en' || value === 'ru';
}

export function textsFor(language: string): Texts {
  return isLanguage(language) ? TEXTS[language] : TEXTS.en;
}
