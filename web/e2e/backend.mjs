// A stand-in for the program's side of the script interface, installed into
// the page before its own script runs. It answers the window commands from a
// fixture and records every call in window.__calls.
export function installFakeBackend(fixture) {
  const state = JSON.parse(JSON.stringify(fixture));
  const calls = [];
  let nextId = 1;
  const commands = {
    get_media_state: () => state.snapshot,
    list_sessions: () => state.sessions,
    get_settings: () => state.settings,
    set_settings: (args) => {
      state.settings = args.settings;
      return null;
    },
    pin_session: () => null,
    clear_presence: () => null,
    media_control: (args) => !String(args.sessionId).startsWith('ext:'),
    regenerate_extension_token: () => 'regenerated-token-0123456789abcdef',
    list_browsers: () => state.browsers,
    open_browser_extensions: () => null,
    open_extension_folder: () => '/usr/share/tolvin-player/extension',
    'event:listen': () => nextId++,
    'event:unlisten': () => null,
  };
  window.__calls = calls;
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message) {
          calls.push(JSON.parse(JSON.stringify(message)));
          const command = commands[message.cmd];
          if (!command) return Promise.reject(`unknown operation ${message.cmd}`);
          return Promise.resolve(JSON.parse(JSON.stringify(command(message.args))));
        },
      },
    },
  };
}
