"""Orca's speech server for window tests: instead of a synthesizer and a sound card, every utterance Orca hands
its speech server is appended to a file, one JSON object a line, flushed at once.

Orca imports the speech server named in its settings (speechServerFactory) from its own package or, failing that,
from its settings folder, where the window tests put this file. Everything before the speech server is the real
Orca: its scripts, its speech generators and what it decides to say; only the sound is not there.

    {"say": "Hollowmere frame", "interrupt": true}     speak()
    {"say": "a", "character": true}                    speakCharacter()
    {"say": "Return", "key": true}                     speakKeyEvent()
    {"stop": true}                                     stop(): what was being said is cut off
"""
import json
import os

from orca import speechserver

_RECORD = os.environ.get('HOLLOWMERE_ORCA_SPEECH', os.path.join(os.path.dirname(__file__), 'speech.jsonl'))


def _append(record):
    # One write a line on a file opened for appending: a reader never sees half a line it would have to guess at.
    with open(_RECORD, 'a', encoding='utf-8') as stream:
        stream.write(json.dumps(record) + '\n')
        stream.flush()


class SpeechServer(speechserver.SpeechServer):
    """The one speech server of this factory: it records and never fails."""

    _active = None

    @staticmethod
    def getFactoryName():
        return 'Speech recorder'

    @staticmethod
    def getSpeechServers():
        return [SpeechServer.getSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        if SpeechServer._active is None:
            SpeechServer._active = SpeechServer()
        return SpeechServer._active

    @staticmethod
    def shutdownActiveServers():
        SpeechServer._active = None

    def getInfo(self):
        return [self.getFactoryName(), 'recorder']

    def getVoiceFamilies(self):
        return []

    def speak(self, text=None, acss=None, interrupt=True):
        if text:
            _append({'say': text, 'interrupt': bool(interrupt)})

    def speakCharacter(self, character, acss=None):
        _append({'say': character, 'character': True})

    def speakKeyEvent(self, event, acss=None):
        _append({'say': event.getKeyName(), 'key': True})

    def sayAll(self, utteranceIterator, progressCallback):
        for context, acss in utteranceIterator:
            _append({'say': context.utterance, 'sayAll': True})
            progressCallback(context, speechserver.SayAllContext.COMPLETED)

    def stop(self):
        _append({'stop': True})

    def shutdown(self):
        SpeechServer._active = None

    def reset(self, text=None, acss=None):
        pass
