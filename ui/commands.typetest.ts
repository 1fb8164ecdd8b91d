// Checked by the type check of the page build (tsc), never run: every line under
// `@ts-expect-error` must fail to compile, or the build fails on the unused directive. It holds
// the page to commands.ts on both sides, the calls of bridge.ts and the handlers of the tests'
// back end.
import { invoke } from './bridge';
import type { CommandArgs, CommandName, CommandResult } from './commands';
import type { Backend } from './test/backend';
import type { AuditLogRow, CategoryWithCount, MediaWithTags, TagRow } from './components/types';

// True only when A and B are the same type.
type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
const same = <A, B>(proof: Same<A, B>) => proof;

export function theCommandsThePageCalls() {
  // The 23 commands; the back end's 24th, vault_is_unlocked, is not the page's.
  const names: Record<CommandName, true> = {
    vault_is_initialized: true,
    vault_init: true,
    vault_unlock: true,
    vault_lock: true,
    category_create: true,
    category_list: true,
    category_rename: true,
    category_delete: true,
    import_media: true,
    media_list: true,
    media_list_filtered: true,
    audit_log_list: true,
    media_set_rating: true,
    media_set_favorite: true,
    media_rename: true,
    media_soft_delete: true,
    tag_list: true,
    tag_get_or_create: true,
    media_tag_add: true,
    media_tag_remove: true,
    request_media_token: true,
    revoke_media_token: true,
    backup_vault: true,
    // @ts-expect-error the page never calls it
    vault_is_unlocked: true,
  };
  return names;
}

export function answerTypes() {
  same<CommandResult<'vault_is_initialized'>, boolean>(true);
  same<CommandResult<'vault_unlock'>, null>(true);
  same<CommandResult<'category_create'>, string>(true);
  same<CommandResult<'category_list'>, CategoryWithCount[]>(true);
  same<CommandResult<'media_list'>, MediaWithTags[]>(true);
  same<CommandResult<'media_list_filtered'>, MediaWithTags[]>(true);
  same<CommandResult<'audit_log_list'>, AuditLogRow[]>(true);
  same<CommandResult<'tag_list'>, TagRow[]>(true);
  same<CommandResult<'request_media_token'>, string>(true);
  same<CommandResult<'backup_vault'>, string>(true);
  same<CommandArgs<'import_media'>, { categoryId: string; albumId: string | null; srcPath: string }>(true);
  same<CommandArgs<'audit_log_list'>, { limit: number }>(true);
  // @ts-expect-error a favourite is a boolean, not a number
  same<CommandArgs<'media_set_favorite'>, { mediaId: string; favorite: number }>(true);
}

export async function calls() {
  const token: string = await invoke('request_media_token', { mediaId: 'm1' });
  const list: MediaWithTags[] = await invoke('media_list', { categoryId: 'c1' });
  await invoke('vault_lock');
  await invoke('vault_lock', {});
  await invoke('category_create', { name: 'Voyages', parentId: null, confidentiality: 'NORMAL' });

  // @ts-expect-error a command name is exact: case matters
  await invoke('vault_Lock', {});
  // @ts-expect-error no such command
  await invoke('media_delete', { mediaId: 'm1' });
  // @ts-expect-error the back end's command that the page does not call
  await invoke('vault_is_unlocked', {});
  // @ts-expect-error the key is mediaId
  await invoke('media_set_rating', { media_id: 'm1', rating: 3 });
  // @ts-expect-error a rating is a number
  await invoke('media_set_rating', { mediaId: 'm1', rating: '3' });
  // @ts-expect-error every argument is sent: rating is missing
  await invoke('media_set_rating', { mediaId: 'm1' });
  // @ts-expect-error favorite is a boolean, never 0 or 1
  await invoke('media_set_favorite', { mediaId: 'm1', favorite: 1 });
  // @ts-expect-error a key the command does not take
  await invoke('media_soft_delete', { mediaId: 'm1', permanent: true });
  // @ts-expect-error a command with arguments needs them
  await invoke('media_list');
  // @ts-expect-error parentId is sent, null for a top-level category
  await invoke('category_create', { name: 'Voyages', confidentiality: 'NORMAL' });
  // @ts-expect-error a command without arguments takes none
  await invoke('tag_list', { limit: 10 });
  // @ts-expect-error a token is a string, not a list
  const notAList: string[] = await invoke('request_media_token', { mediaId: 'm1' });
  // @ts-expect-error the media listing answers media, not tags
  const notTags: TagRow[] = await invoke('media_list', { categoryId: 'c1' });
  return [token, list, notAList, notTags];
}

export function testBackEnd(backend: Backend) {
  backend.commands.request_media_token = (args) => `tok-${args.mediaId}`;
  backend.commands.media_rename = () => null;
  backend.commands.media_rename = () => {};
  backend.commands.category_list = () => Promise.resolve([]);
  const renames: { mediaId: string; name: string }[] = backend.callsOf('media_rename');

  // @ts-expect-error no such command
  backend.commands.media_delete = () => null;
  // @ts-expect-error request_media_token is sent mediaId, not id
  backend.commands.request_media_token = (args) => `tok-${args.id}`;
  // @ts-expect-error a token is a string
  backend.commands.request_media_token = () => 42;
  // @ts-expect-error a listing answers a list
  backend.commands.media_list = () => null;
  // @ts-expect-error no such command
  backend.callsOf('media_delete');
  return renames;
}
