/* ===== Connection: the active installation and the portals any screen opens =====
   The launch screens, the wizard's result and the import monitor all work on one connection: the local
   installation in use (empty: none), its portal address (empty: not known yet) and whether that portal is
   served from this computer rather than a home server. It is read anywhere and written only by set(). */

const connection = (() => {
  const state = { instancePath: '', portalUrl: '', localOnly: false };

  // The one place the connection changes; fields left out keep their value.
  function set(fields) {
    Object.assign(state, fields);
  }

  // A local-only installation's portal is started on first use and its address reused afterwards.
  async function ensurePortalUrl() {
    if (!state.portalUrl && state.localOnly && state.instancePath) {
      set({ portalUrl: await call('start_local_portal', { instancePath: state.instancePath }) });
    }
    return state.portalUrl;
  }

  // Without an address, the connection's own portal.
  async function openPortal(url = '') {
    try {
      const address = url || await ensurePortalUrl();
      if (!address) return;
      await call('open_portal', { url: address });
    } catch (reason) {
      showErrorOnActiveScreen(errorText(reason, 'Could not open the portal.'));
    }
  }

  async function openDemo(button) {
    const label = button.textContent;
    setDisabled(button, true);
    writeText(button, 'Preparing demo…');
    try {
      const url = await call('start_demo');
      // An empty answer must not fall through to the user's own portal.
      if (url) await openPortal(url);
    } catch (reason) {
      showErrorOnActiveScreen(errorText(reason, 'Could not open the demo.'));
    } finally {
      // The label comes back first, so the focus that returns to the button meets its own name.
      writeText(button, label);
      setDisabled(button, false);
    }
  }

  return {
    get instancePath() {
      return state.instancePath;
    },
    get portalUrl() {
      return state.portalUrl;
    },
    get localOnly() {
      return state.localOnly;
    },
    set,
    ensurePortalUrl,
    openPortal,
    openDemo,
  };
})();
