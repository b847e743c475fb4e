// What a screen reader hears from the real main window, read from the desktop's accessibility bus (AT-SPI)
// while the page is worked with the keyboard: each message the page writes arrives as an object added inside
// a live region; a required field is not announced invalid until the page's own check finds it empty; a
// button whose words change is heard by its new name; a button that waits never leaves the focus nowhere.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { listenToTheBus } from './accessibility_bus.mjs';
import { openDesktop, pageControls, waitFor } from './harness.mjs';

describe('what a screen reader hears from the main window', () => {
    let bus;

    after(() => {
        bus?.stop();
    });

    // No saved address and no installation: the page starts on the welcome screen.
    const desktop = openDesktop({
        openbox: true,
        env: { HOLLOWMERE_SITE_URL: undefined, HOLLOWMERE_HOME: undefined, NO_AT_BRIDGE: undefined },
    });

    before(async () => {
        bus = listenToTheBus(desktop.env);
        await bus.ready();
        await desktop.xdotool('windowactivate', '--sync', await desktop.mainWindowId());
    });

    const key = (name) => desktop.xdotool('key', '--clearmodifiers', name);
    const focusOn = (id) => desktop.driver.executeScript('document.getElementById(arguments[0]).focus()', id);
    const heardLive = (text, since) =>
        bus.until(`"${text}" in a live region`, (each) => each.event === 'live' && each.text === text, since);
    // Opens a screen with the keyboard and reads it as a screen reader would; answers what has the focus.
    const pressToOpen = async (button, screenId) => {
        await focusOn(button);
        await key('Return');
        await pageControls(desktop.driver).screen(screenId);
        await bus.read();
        return bus.focused();
    };
    // The focus is always on something with a name, never on the document itself.
    const expectFocus = (focus, role, name, where) => {
        assert.notEqual(focus.role, 'document web', `${where}: the focus fell to the document`);
        assert.equal(focus.role, role, `${where}: ${JSON.stringify(focus)}`);
        assert.equal(focus.name, name, `${where}: ${JSON.stringify(focus)}`);
    };

    it('the address form: a field not invalid before Connect, the refusal heard, the field then marked', async () => {
        const { byId, textOf } = pageControls(desktop.driver);
        let focus = await pressToOpen('welcome-manual', 'manual');
        expectFocus(focus, 'entry', 'Hollowmere web address', 'the form opened');
        assert.ok(focus.states.includes('required'), `still required: ${focus.states}`);
        assert.ok(!focus.states.includes('invalid-entry'), `invalid before anything was typed: ${focus.states}`);

        const since = bus.heard.length;
        await byId('manual-url').sendKeys('ftp://portal.example.com');
        await focusOn('manual-connect');
        await key('Return');
        await desktop.driver.wait(async () => (await textOf('manual-error')) !== '', 60000);
        await heardLive(await textOf('manual-error'), since);
        focus = await bus.focused();
        expectFocus(focus, 'entry', 'Hollowmere web address', 'after the refusal');
        assert.ok(focus.states.includes('invalid-entry'), `marked invalid by the page: ${focus.states}`);

        await key('Escape');
        await pageControls(desktop.driver).screen('welcome');
        await bus.read();
        expectFocus(await bus.focused(), 'heading', 'Welcome to Hollowmere', 'back on the welcome screen');
    });

    it('the wizard: the step counter and a missing field heard; Back, renamed to Cancel, has the new name', async () => {
        let focus = await pressToOpen('welcome-setup', 'wizard');
        expectFocus(focus, 'entry', 'Hollowmere folder', 'the wizard opened');
        assert.ok(!focus.states.includes('invalid-entry'), `invalid before anything was checked: ${focus.states}`);

        let since = bus.heard.length;
        await focusOn('wizard-next');
        await key('Return');
        await heardLive('Step 2 of 7', since);

        since = bus.heard.length;
        await desktop.driver.executeScript("document.getElementById('archive-root').value = ''");
        await focusOn('wizard-next');
        await key('Return');
        await heardLive('Complete this field to continue.', since);
        focus = await bus.focused();
        expectFocus(focus, 'entry', 'Archive folder', 'the empty field');
        assert.ok(focus.states.includes('invalid-entry'), `marked invalid by the page: ${focus.states}`);

        since = bus.heard.length;
        await focusOn('wizard-back');
        expectFocus(await bus.focused(), 'push button', 'Back', 'Back at the second step');
        await key('Return');
        await heardLive('Step 1 of 7', since);
        expectFocus(await bus.focused(), 'push button', 'Cancel', 'the same button at the first step');

        await key('Escape');
        await pageControls(desktop.driver).screen('welcome');
    });

    it('every screen of the wizard: each control the keyboard reaches has a name, and the focus is on one of them', async () => {
        const { byId, textOf } = pageControls(desktop.driver);
        await pressToOpen('welcome-setup', 'wizard');
        const seen = [];
        for (let step = 1; step <= 7; step++) {
            await bus.read();
            const objects = await bus.focusables();
            const unnamed = objects.filter((each) => each.name.trim() === '');
            assert.deepEqual(unnamed, [], `step ${step}: ${JSON.stringify(objects)}`);
            const focus = await bus.focused();
            assert.notEqual(focus.role, 'document web', `step ${step}: the focus fell to the document`);
            assert.ok(objects.some((each) => each.role === focus.role && each.name === focus.name),
                      `step ${step}: ${JSON.stringify(focus)} is not among ${JSON.stringify(objects)}`);
            seen.push(`${step}: ${focus.role} "${focus.name}"`);
            if (step === 3) {
                await byId('server-host').sendKeys('nas.lan');
                await byId('server-user').sendKeys('ada');
            }
            if (step === 7) break;
            const since = bus.heard.length;
            await focusOn('wizard-next');
            await key('Return');
            await heardLive(`Step ${step + 1} of 7`, since);
            assert.equal(await textOf('step-count'), `Step ${step + 1} of 7`);
        }
        await key('Escape');
        for (let step = 6; step >= 1; step--) await key('Escape');
        await pageControls(desktop.driver).screen('welcome');
    });
});
