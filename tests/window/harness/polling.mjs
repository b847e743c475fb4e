// Waiting in window tests: polling a condition with a deadline, never a fixed sleep.
import { setTimeout as sleep } from 'node:timers/promises';

// Polls `check` until it answers something truthy and answers that; throws after `timeoutMs`.
export async function waitFor(what, check, { timeoutMs = 15000, intervalMs = 50 } = {}) {
    const deadline = Date.now() + timeoutMs;
    let lastError;
    while (Date.now() < deadline) {
        try {
            const value = await check();
            if (value)
                return value;
        } catch (error) {
            lastError = error;
        }
        await sleep(intervalMs);
    }
    throw new Error(`Timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}
