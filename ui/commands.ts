// The page's contract with the back end: every command the page calls, the one JSON object of
// arguments it sends (camelCase keys, each of the type the back end converts it to) and what the
// call resolves with (null, a boolean, a string, or records with snake_case keys). `invoke`
// (bridge.ts), the page tests' back end (test/backend.ts) and the end-to-end tests' `call`
// (e2e/lib/page.ts) take their types from here, so that a misspelt command, a missing, extra or
// mistyped argument, or an answer read as the wrong type fails the type check. The back end also
// serves `vault_is_unlocked`, which the page never calls.
import type { AuditLogRow, CategoryWithCount, MediaWithTags, TagRow } from './components/types';

// A command without arguments is sent an empty object.
type NoArgs = Record<string, never>;

type Credentials = {
  vaultDir: string;
  usbDir: string;
  password: string;
};

type MediaRef = {
  mediaId: string;
};

type MediaTag = {
  mediaId: string;
  tagId: string;
};

export interface Commands {
  vault_is_initialized: { args: { vaultDir: string }; result: boolean };
  vault_init: { args: Credentials; result: null };
  vault_unlock: { args: Credentials; result: null };
  vault_lock: { args: NoArgs; result: null };
  // Answers the new category's id. The page always sends `parentId` null: a top-level category.
  category_create: { args: { name: string; parentId: string | null; confidentiality: string }; result: string };
  category_list: { args: NoArgs; result: CategoryWithCount[] };
  category_rename: { args: { categoryId: string; name: string }; result: null };
  category_delete: { args: { categoryId: string }; result: null };
  // Answers the new media's id.
  import_media: { args: { categoryId: string; albumId: string | null; srcPath: string }; result: string };
  media_list: { args: { categoryId: string }; result: MediaWithTags[] };
  media_list_filtered: { args: { filter: string }; result: MediaWithTags[] };
  audit_log_list: { args: { limit: number }; result: AuditLogRow[] };
  media_set_rating: { args: { mediaId: string; rating: number }; result: null };
  media_set_favorite: { args: { mediaId: string; favorite: boolean }; result: null };
  media_rename: { args: { mediaId: string; name: string }; result: null };
  media_soft_delete: { args: MediaRef; result: null };
  tag_list: { args: NoArgs; result: TagRow[] };
  // Answers the tag's id.
  tag_get_or_create: { args: { name: string }; result: string };
  media_tag_add: { args: MediaTag; result: null };
  media_tag_remove: { args: MediaTag; result: null };
  // Answers the token.
  request_media_token: { args: MediaRef; result: string };
  revoke_media_token: { args: MediaRef; result: null };
  // Answers the name of the new backup folder (not its path).
  backup_vault: { args: { destDir: string }; result: string };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

// The arguments after the command's name: optional for a command without arguments.
export type ArgsOf<K extends CommandName> = CommandArgs<K> extends NoArgs ? [args?: NoArgs] : [args: CommandArgs<K>];

// One call as sent: the name together with its own arguments.
export type CommandCall = { [K in CommandName]: { cmd: K; args: CommandArgs<K> } }[CommandName];
