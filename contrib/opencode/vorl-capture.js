// An OpenCode plugin that records each session in vorl when it goes idle
// (after every answer): `vorl capture` reads the session from OpenCode's
// database and adds it to the note of the commit HEAD names, replacing the
// version it recorded before. Copy this file to .opencode/plugins/ in the
// repository, or to ~/.config/opencode/plugins/ for every project.
import {homedir} from 'node:os';
import {join} from 'node:path';

export const VorlCapture = async ({$, directory}) => {
  const data = process.env.XDG_DATA_HOME || join(homedir(), '.local', 'share');
  const db = join(data, 'opencode', 'opencode.db');
  return {
    event: async ({event}) => {
      if (event.type !== 'session.idle') return;
      const session = event.properties?.sessionID;
      if (!session) return;
      await $`vorl capture --repo ${directory} --transcript ${db} --session ${session}`.nothrow().quiet();
    },
  };
};
