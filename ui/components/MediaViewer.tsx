// The overlay that shows one media at full size: a photo with zoom and pan or a video with the
// web view's player, and a side panel to rename, mark, rate, tag or trash it. It reads the media
// with a stream token requested when the media is shown and revoked as soon as it is left.
// Failures of its calls are not shown: the rest of the failed action is skipped.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { invoke, mediaUrl } from '../bridge';
import {
  BlockedIcon,
  ChevronLeftIcon,
  ChevronRightIcon,
  CloseIcon,
  ExpandIcon,
  PencilIcon,
  ShrinkIcon,
  StarIcon,
  TagIcon,
  TrashIcon,
} from '../icons';
import { useBackdropClose } from './backdrop';
import { formatDate, formatSize } from './formats';
import { ReleasingImg, ReleasingVideo } from './releasing';
import { StarRating } from './StarRating';
import { suggestTags, TagField } from './TagField';
import type { MediaWithTags, TagRow } from './types';

export interface MediaViewerProps {
  media: MediaWithTags;
  allTags: TagRow[];
  onClose: () => void;
  onChanged: () => void;
  onNavigate: (step: -1 | 1) => void;
  hasPrev: boolean;
  hasNext: boolean;
}

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;
const WHEEL_ZOOM_RATE = 0.0015;

export function nextZoom(zoom: number, deltaY: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom - deltaY * WHEEL_ZOOM_RATE));
}

interface Point {
  x: number;
  y: number;
}

const ORIGIN: Point = { x: 0, y: 0 };

const isInputField = (target: EventTarget | null) =>
  target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;

// A change made through the back end: on success `then` runs, on failure nothing more happens.
function change(call: Promise<unknown>, then: () => void) {
  call.then(then, () => {});
}

export function MediaViewer({ media, allTags, onClose, onChanged, onNavigate, hasPrev, hasNext }: MediaViewerProps) {
  const [streamUrl, setStreamUrl] = useState<string | null>(null);
  const [nameDraft, setNameDraft] = useState(media.name ?? '');
  const [editingName, setEditingNameState] = useState(false);
  const [tagDraft, setTagDraft] = useState('');
  const [immersive, setImmersive] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState<Point>(ORIGIN);
  const [dragStart, setDragStart] = useState<{ pointer: Point; pan: Point } | null>(null);
  const mediaArea = useRef<HTMLDivElement>(null);
  // Read by the commit, so that the blur which follows the field's closing commits nothing.
  const editingRef = useRef(false);
  const setEditingName = (on: boolean) => {
    editingRef.current = on;
    setEditingNameState(on);
  };

  const mediaId = media.id;
  const isPhoto = media.kind === 'photo';

  // A step drops the previous media's address and view during the render itself: were it left to
  // the effect below, the new media would first be drawn with the old stream, zoom and pan.
  const [shownId, setShownId] = useState(mediaId);
  if (shownId !== mediaId) {
    setShownId(mediaId);
    setStreamUrl(null);
    setZoom(1);
    setPan(ORIGIN);
    setDragStart(null);
  }

  // One token per shown media; the cleanup revokes the tokens of the media left (on a step it
  // runs before the next request) and drops a late answer.
  useEffect(() => {
    let current = true;
    invoke('request_media_token', { mediaId }).then(
      (token) => current && setStreamUrl(mediaUrl('stream', token)),
      () => {},
    );
    return () => {
      current = false;
      invoke('revoke_media_token', { mediaId }).catch(() => {});
    };
  }, [mediaId]);

  // Latest actions for the window's key listener, which is installed once.
  const keys = useRef({ immersive, onClose, onNavigate });
  keys.current = { immersive, onClose, onNavigate };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const k = keys.current;
      if (event.key === 'Escape') {
        if (k.immersive) setImmersive(false);
        else k.onClose();
      } else if (event.key === 'ArrowRight' && !isInputField(event.target)) {
        k.onNavigate(1);
      } else if (event.key === 'ArrowLeft' && !isInputField(event.target)) {
        k.onNavigate(-1);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A native listener: React's wheel listeners are passive and could not keep the page still.
  useEffect(() => {
    const area = mediaArea.current;
    if (!area || !isPhoto) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      setZoom((z) => {
        const next = nextZoom(z, event.deltaY);
        if (next === 1) setPan(ORIGIN);
        return next;
      });
    };
    area.addEventListener('wheel', onWheel, { passive: false });
    return () => area.removeEventListener('wheel', onWheel);
  }, [isPhoto]);

  function pressed(event: MouseEvent) {
    if (!isPhoto || zoom <= 1) return;
    setDragStart({ pointer: { x: event.clientX, y: event.clientY }, pan });
  }

  function moved(event: MouseEvent) {
    if (!dragStart) return;
    setPan({
      x: dragStart.pan.x + event.clientX - dragStart.pointer.x,
      y: dragStart.pan.y + event.clientY - dragStart.pointer.y,
    });
  }

  function startEditing() {
    setNameDraft(media.name ?? '');
    setEditingName(true);
  }

  function commitName() {
    if (!editingRef.current) return;
    setEditingName(false);
    if (nameDraft === (media.name ?? '')) return;
    change(invoke('media_rename', { mediaId, name: nameDraft }), onChanged);
  }

  function addTag(text: string) {
    const name = text.trim();
    if (!name) return;
    invoke('tag_get_or_create', { name })
      .then((tagId) => invoke('media_tag_add', { mediaId, tagId }))
      .then(() => {
        setTagDraft('');
        onChanged();
      }, () => {});
  }

  const photoUrl = isPhoto ? streamUrl : null;
  const videoUrl = isPhoto ? null : streamUrl;
  const carried = new Set(media.tags.map((t) => t.id));
  const stop = (event: MouseEvent) => event.stopPropagation();
  const backdrop = useBackdropClose(onClose, !immersive);

  return (
    <div className="viewer-backdrop" {...backdrop}>
      <div className={immersive ? 'viewer-content immersive' : 'viewer-content'} onClick={stop}>
        <div
          ref={mediaArea}
          className="viewer-media"
          onMouseDown={pressed}
          onMouseMove={moved}
          onMouseUp={() => setDragStart(null)}
          onMouseLeave={() => setDragStart(null)}
        >
          {/* One picture and one player for the viewer's life, each with a source only while it
              shows the current media: steps change sources instead of making new elements. */}
          <ReleasingImg
            src={photoUrl ?? undefined}
            hidden={photoUrl === null}
            alt=""
            draggable={false}
            style={{
              transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`,
              cursor: zoom > 1 ? 'grabbing' : 'default',
            }}
          />
          <ReleasingVideo src={videoUrl ?? undefined} hidden={videoUrl === null} controls autoPlay />
          <div className="viewer-media-controls">
            <button
              type="button"
              className="viewer-control-button"
              title={immersive ? 'Quitter le plein écran' : 'Plein écran immersif'}
              onClick={() => setImmersive((on) => !on)}
            >
              {immersive ? <ShrinkIcon size={16} /> : <ExpandIcon size={16} />}
            </button>
            <button type="button" className="viewer-control-button" aria-label="Fermer" onClick={onClose}>
              <CloseIcon size={18} />
            </button>
          </div>
          {hasPrev && (
            <button
              type="button"
              className="viewer-nav-button viewer-nav-prev"
              aria-label="Média précédent"
              onClick={(e) => {
                stop(e);
                onNavigate(-1);
              }}
            >
              <ChevronLeftIcon size={22} />
            </button>
          )}
          {hasNext && (
            <button
              type="button"
              className="viewer-nav-button viewer-nav-next"
              aria-label="Média suivant"
              onClick={(e) => {
                stop(e);
                onNavigate(1);
              }}
            >
              <ChevronRightIcon size={22} />
            </button>
          )}
        </div>
        {!immersive && (
          <aside className="viewer-panel">
            <div className="viewer-panel-header">
              {editingName ? (
                <input
                  type="text"
                  className="name-edit-input"
                  value={nameDraft}
                  onChange={(e) => setNameDraft(e.target.value)}
                  onBlur={commitName}
                  onKeyDown={(e) => e.key === 'Enter' && commitName()}
                  autoFocus
                />
              ) : (
                <button type="button" className="name-display" onClick={startEditing}>
                  {media.name || 'Sans nom'} <PencilIcon size={13} />
                </button>
              )}
              <button
                type="button"
                className="icon-button"
                title="Favori"
                onClick={() => change(invoke('media_set_favorite', { mediaId, favorite: !media.favorite }), onChanged)}
              >
                <StarIcon size={18} filled={media.favorite} />
              </button>
            </div>
            <StarRating
              value={media.rating}
              size={18}
              onChange={(rating) => change(invoke('media_set_rating', { mediaId, rating }), onChanged)}
            />
            <div className="meta-list">
              <div>
                <span>Type</span>
                <span>{isPhoto ? 'Photo' : 'Vidéo'}</span>
              </div>
              <div>
                <span>Taille</span>
                <span>{formatSize(media.size_bytes)}</span>
              </div>
              <div>
                <span>Importé le</span>
                <span>{formatDate(media.imported_at)}</span>
              </div>
            </div>
            <div className="tag-section">
              <span className="field-label">
                <TagIcon size={13} /> Tags
              </span>
              <div className="tag-chips">
                {media.tags.map((t) => (
                  <span key={t.id} className="tag-chip">
                    {t.name}
                    <button
                      type="button"
                      aria-label="Retirer le tag"
                      onClick={() => change(invoke('media_tag_remove', { mediaId, tagId: t.id }), onChanged)}
                    >
                      <CloseIcon size={11} />
                    </button>
                  </span>
                ))}
              </div>
              <TagField
                className="tag-input-row"
                placeholder="Ajouter un tag…"
                value={tagDraft}
                onChange={setTagDraft}
                suggestions={suggestTags(allTags, tagDraft, carried)}
                onEnter={() => addTag(tagDraft)}
                onPick={addTag}
              />
            </div>
            {isPhoto && <p className="hint">Molette pour zoomer, glisser pour se déplacer.</p>}
            <p className="no-download-notice">
              <BlockedIcon size={13} /> Aucun export possible depuis cette vue.
            </p>
            <button
              type="button"
              className="danger-button"
              onClick={() =>
                change(invoke('media_soft_delete', { mediaId }), () => {
                  onChanged();
                  onClose();
                })
              }
            >
              <TrashIcon size={14} /> Mettre à la corbeille
            </button>
          </aside>
        )}
      </div>
    </div>
  );
}
