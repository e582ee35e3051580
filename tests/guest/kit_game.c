/* The disc kit's own game: the boot program of every release disc the kit
   makes (tests/support/launcher_kit), so that every host feature has a real
   guest to act on. Nothing of any real game is imitated.

   What it does, frame by frame on the VBlank event of the BIOS:
   - a title picture (a Gouraud backdrop, the big title and the release's
     texts) for 150 frames or until START;
   - then the scene: a 2D backdrop copied from VRAM, a rotating Gouraud quad,
     three orbiting flat triangles, a bouncing textured quad, the player's
     square moved by the pad's directions, and a HUD of two text lines
     (frame counter, memory-card result) in an 8x8 font uploaded to VRAM and
     drawn as textured sprites; all sent as an ordering table by linked-list
     DMA (channel 2) into a double-buffered 320x240 display;
   - music on SPU voices 0-2 (a looping pattern of a triangle-wave ADPCM
     sample built in the program) with reverb, and an effect on voice 23 for
     each press of CROSS;
   - a save of 128 bytes to "bu00:KITGAME" through the BIOS file calls at
     scene frame 100 and at every press of SELECT, read back and compared;
     the result shows on the HUD.
   The pads come from the BIOS (InitPAD2/StartPAD2), the card from the BIOS
   card calls. The program never ends and uses no host time.

   The state block sits at 0x80010100 (kit_game.ld), little-endian words:
     +0x00 magic "KITG"
     +0x04 language: two letters and two zero bytes; the kit writes the
           release's language here in the file (default "en")
     +0x08 frame: VBlanks seen since start
     +0x0C phase: 0 start-up, 1 title, 2 scene
     +0x10 object x, +0x14 object y (the player's square, pixels)
     +0x18 buttons: the pad's buttons of the last frame, 1 = held
     +0x1C card result: 0 none yet, 1 saved and read back equal, negative:
           the step that failed (-1 open, -2 write, -3 read, -4 compare)
     +0x20 saves done, +0x24 effects played, +0x28 music steps played
     +0x2C loaded: the scene frame read back from the card file
     +0x30 scene frame: frames since the scene began
   The language's texts: English, German, French, Italian, Spanish. */
#include "bios_cards.h"
#include "psx_hw.h"

#define KIT_MAGIC 0x4754494Bu /* "KITG" */

struct kit_state {
  u32 magic;
  char lang[4];
  u32 frame;
  u32 phase;
  s32 obj_x, obj_y;
  u32 buttons;
  s32 card_result;
  u32 saves, effects, music_steps, loaded;
  u32 scene_frame;
};

__attribute__((section(".kitstate"), used)) struct kit_state g_kit = {KIT_MAGIC, {'e', 'n', 0, 0}};

/* ---- Texts ------------------------------------------------------------------ */

struct texts {
  char lang[3];
  const char* subtitle;
  const char* press;
  const char* frame;
  const char* card;
  const char* saved;
  const char* failed;
};

static const struct texts k_texts[5] = {
    {"en", "A GAME OF THE DISC KIT", "PRESS START", "FRAME", "CARD", "SAVED AND LOADED", "FAILED"},
    {"de", "EIN SPIEL DES DISC-KITS", "START DRUECKEN", "BILD", "KARTE", "GESPEICHERT UND GELADEN", "FEHLER"},
    {"fr", "UN JEU DU KIT DE DISQUES", "APPUYEZ SUR START", "IMAGE", "CARTE", "SAUVE ET CHARGE", "ECHEC"},
    {"it", "UN GIOCO DEL KIT DI DISCHI", "PREMI START", "FOTOGRAMMA", "SCHEDA", "SALVATO E CARICATO", "ERRORE"},
    {"es", "UN JUEGO DEL KIT DE DISCOS", "PULSA START", "CUADRO", "TARJETA", "GUARDADO Y CARGADO", "ERROR"},
};
static const struct texts* s_text = &k_texts[0];

static void choose_language(void) {
  for (int i = 0; i < 5; ++i) {
    if (g_kit.lang[0] == k_texts[i].lang[0] && g_kit.lang[1] == k_texts[i].lang[1]) s_text = &k_texts[i];
  }
}

/* ---- The font: 5x7 glyphs in 8x8 cells, ASCII 32-95 ---------------------------- */

#include "kit_font.h"

/* ---- VRAM layout ------------------------------------------------------------- */

#define SCREEN_W 320
#define SCREEN_H 240
#define PICTURE_Y(i) ((i) * 256)
/* The scene's backdrop picture, copied into the draw buffer every frame. */
#define BACKDROP_X 320
#define BACKDROP_Y 0
/* The textured quad's 4-bit 64x64 texture and the font's 4-bit 128x32
   texture (16 x 4 cells), each on a texture page of its own; their colour
   tables below the second display buffer's width. */
#define TEXTURE_X 640
#define FONT_X 704
#define CLUT_X 640
#define CLUT_TEX_Y 256
#define CLUT_FONT_Y 257
#define TPAGE_TEX (TEXTURE_X / 64)
#define TPAGE_FONT (FONT_X / 64)
#define CLUT_TEX ((CLUT_TEX_Y << 6) | (CLUT_X / 16))
#define CLUT_FONT ((CLUT_FONT_Y << 6) | (CLUT_X / 16))

#define OT_LEN 8
#define PRIM_WORDS 3072
enum { SLOT_HUD = 0, SLOT_HUD_BAR = 1, SLOT_PLAYER = 2, SLOT_TEXTURED = 3, SLOT_TRIANGLES = 4, SLOT_SHAPE = 5,
       SLOT_BACK = OT_LEN - 1 };

typedef struct {
  u32 ot[OT_LEN];
  u32 packets[PRIM_WORDS];
  u32 used;
} DrawBuffer;

static DrawBuffer s_buffers[2];
static int s_back;

static void dma_wait(int ch) {
  while (DMA_CHCR(ch) & CHCR_BUSY) {
  }
}

static u32 xy(s32 x, s32 y) { return ((u32)y << 16) | ((u32)x & 0xFFFFu); }
static u32 rgb15(u32 r, u32 g, u32 b) { return (r & 31) | (g & 31) << 5 | (b & 31) << 10; }

/* Links a packet of `words` command words into slot z; packets linked later
   into the same slot are sent earlier. */
static u32* packet(DrawBuffer* b, u32 words, u32 z) {
  if (b->used + words + 1 > PRIM_WORDS) return 0;
  u32* p = &b->packets[b->used];
  b->used += words + 1;
  p[0] = (words << 24) | (b->ot[z] & 0x00FFFFFFu);
  b->ot[z] = (u32)p & 0x00FFFFFFu;
  return p + 1;
}

static void vram_upload_begin(u32 x, u32 y, u32 w, u32 h) {
  GP0 = 0x01000000u; /* clear the texture cache */
  GP0 = 0xA0000000u;
  GP0 = xy((s32)x, (s32)y);
  GP0 = (h << 16) | w;
}

static void upload_font(void) {
  /* 128 texels (32 halfwords, 16 words) a row, 32 rows; texel 1 where a
     glyph has a dot, in the cell's rows 1-7 and columns 1-5. */
  vram_upload_begin(FONT_X, 0, 32, 32);
  for (u32 ty = 0; ty < 32; ++ty) {
    for (u32 tx = 0; tx < 128; tx += 8) {
      const u32 glyph = (ty / 8) * 16 + tx / 8;
      const u32 row = ty % 8;
      u32 w = 0;
      if (row >= 1) {
        const u32 bits = k_kit_font[glyph][row - 1];
        for (u32 col = 1; col <= 5; ++col) {
          if (bits & (0x10u >> (col - 1))) w |= 1u << (4 * col);
        }
      }
      GP0 = w;
    }
  }
  vram_upload_begin(CLUT_X, CLUT_FONT_Y, 16, 1);
  GP0 = 0x7FFFu << 16; /* 0 transparent, 1 white */
  for (int i = 1; i < 8; ++i) GP0 = 0;
}

static void upload_texture(void) {
  vram_upload_begin(TEXTURE_X, 0, 16, 64);
  for (u32 y = 0; y < 64; ++y) {
    for (u32 x = 0; x < 64; x += 8) {
      u32 w = 0;
      for (u32 i = 0; i < 8; ++i) {
        const u32 dx = x + i - 32, dy = y - 32;
        w |= (((dx * dx + dy * dy) >> 5) & 15) << (4 * i);
      }
      GP0 = w;
    }
  }
  vram_upload_begin(CLUT_X, CLUT_TEX_Y, 16, 1);
  for (u32 i = 0; i < 16; i += 2) {
    const u32 a = rgb15(31 - i, i * 2, 8 + i) | 0x8000u;
    const u32 c = rgb15(30 - i, i * 2 + 2, 9 + i) | 0x8000u;
    GP0 = a | (c << 16);
  }
}

/* The scene's backdrop: a sky that darkens upwards, a ridge of hills and a
   chequered ground. */
static void upload_backdrop(void) {
  vram_upload_begin(BACKDROP_X, BACKDROP_Y, SCREEN_W, SCREEN_H);
  for (u32 y = 0; y < SCREEN_H; ++y) {
    for (u32 x = 0; x < SCREEN_W; x += 2) {
      u32 pair = 0;
      for (u32 k = 0; k < 2; ++k) {
        const u32 px = x + k;
        const u32 tri = (px % 80) < 40 ? px % 80 : 80 - px % 80;
        u32 c;
        if (y >= 170) {
          c = ((px / 20 + (y - 170) / 10) & 1) ? rgb15(4, 16, 5) : rgb15(6, 20, 7);
        } else if (y >= 130 - tri) {
          c = rgb15(8, 10 + tri / 8, 14);
        } else {
          c = rgb15(4 + y / 12, 8 + y / 10, 20 + y / 16);
        }
        pair |= c << (16 * k);
      }
      GP0 = pair;
    }
  }
}

static void gpu_init(void) {
  DPCR |= DPCR_ENABLE(DMA_CH_GPU) | DPCR_ENABLE(DMA_CH_SPU) | DPCR_ENABLE(DMA_CH_OTC);
  GP1 = 0x00000000u;                            /* reset */
  GP1 = 0x04000002u;                            /* DMA requests: CPU to GP0 */
  GP1 = 0x05000000u | (PICTURE_Y(1) << 10);     /* show the second buffer */
  GP1 = 0x06000000u | 0x260u | (0xC60u << 12);  /* horizontal range, 320 wide */
  GP1 = 0x07000000u | 0x2Bu | (0x11Bu << 10);   /* vertical range, 240 lines */
  GP1 = 0x08000009u;                            /* 320x240, PAL, 15-bit */
  GP0 = 0xE2000000u;                            /* no texture window */
  GP0 = 0xE6000000u;                            /* no mask bit */
  upload_font();
  upload_texture();
  upload_backdrop();
  GP1 = 0x03000000u; /* display on */
  s_back = 0;
}

/* ---- Drawing ---------------------------------------------------------------- */

static DrawBuffer* frame_begin(void) {
  DrawBuffer* b = &s_buffers[s_back];
  DMA_MADR(DMA_CH_OTC) = (u32)&b->ot[OT_LEN - 1];
  DMA_BCR(DMA_CH_OTC) = OT_LEN;
  DMA_CHCR(DMA_CH_OTC) = CHCR_OTC_CLEAR;
  dma_wait(DMA_CH_OTC);
  b->used = 0;
  return b;
}

/* The drawing environment of the back buffer, linked last into the far
   slot so that it is sent before everything else. */
static void environment(DrawBuffer* b) {
  const u32 y0 = PICTURE_Y(s_back);
  u32* env = packet(b, 4, SLOT_BACK);
  if (!env) return;
  env[0] = 0xE1000000u | 0x600u | TPAGE_TEX; /* dither, draw to the shown area */
  env[1] = 0xE3000000u | (y0 << 10);
  env[2] = 0xE4000000u | ((y0 + SCREEN_H - 1) << 10) | (SCREEN_W - 1);
  env[3] = 0xE5000000u | (y0 << 11);
}

static void frame_submit(void) {
  dma_wait(DMA_CH_GPU);
  GP1 = 0x05000000u | ((u32)PICTURE_Y(s_back ^ 1) << 10);
  DrawBuffer* b = &s_buffers[s_back];
  DMA_MADR(DMA_CH_GPU) = (u32)&b->ot[OT_LEN - 1];
  DMA_BCR(DMA_CH_GPU) = 0;
  DMA_CHCR(DMA_CH_GPU) = CHCR_TO_DEVICE_LIST;
  s_back ^= 1;
}

static u32 glyph_of(char c) {
  if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  if (c < 32 || c > 95) c = ' ';
  return (u32)(c - 32);
}

/* Text as 8x8 textured sprites into slot z, then the font's texture page
   (sent before them). */
static void text(DrawBuffer* b, u32 z, s32 x, s32 y, const char* s, u32 colour) {
  for (; *s; ++s, x += 8) {
    const u32 g = glyph_of(*s);
    if (g == 0) continue;
    u32* p = packet(b, 3, z);
    if (!p) return;
    p[0] = 0x74000000u | colour;
    p[1] = xy(x, y);
    p[2] = ((u32)CLUT_FONT << 16) | ((g / 16) * 8) << 8 | (g % 16) * 8;
  }
  u32* page = packet(b, 1, z);
  if (page) page[0] = 0xE1000000u | 0x600u | TPAGE_FONT;
}

/* Text scaled by `scale` as textured quads (they carry the font's page).
   A polygon leaves out its right column and bottom row, so the corners
   take the coordinates one past the cell (u + 8, v + 8): every texel of the
   8 x 8 cell then covers scale x scale pixels. */
static void big_text(DrawBuffer* b, u32 z, s32 x, s32 y, const char* s, s32 scale, u32 colour) {
  for (; *s; ++s, x += 8 * scale) {
    const u32 g = glyph_of(*s);
    if (g == 0) continue;
    const u32 u = (g % 16) * 8, v = (g / 16) * 8;
    u32* p = packet(b, 9, z);
    if (!p) return;
    p[0] = 0x2C000000u | colour;
    p[1] = xy(x, y);
    p[2] = ((u32)CLUT_FONT << 16) | v << 8 | u;
    p[3] = xy(x + 8 * scale, y);
    p[4] = ((u32)TPAGE_FONT << 16) | v << 8 | (u + 8);
    p[5] = xy(x, y + 8 * scale);
    p[6] = (v + 8) << 8 | u;
    p[7] = xy(x + 8 * scale, y + 8 * scale);
    p[8] = (v + 8) << 8 | (u + 8);
  }
}

static s32 text_width(const char* s) {
  s32 n = 0;
  while (s[n]) ++n;
  return n * 8;
}

static void rect(DrawBuffer* b, u32 z, s32 x, s32 y, s32 w, s32 h, u32 colour) {
  u32* p = packet(b, 3, z);
  if (!p) return;
  p[0] = 0x60000000u | colour;
  p[1] = xy(x, y);
  p[2] = ((u32)h << 16) | (u32)w;
}

static char* put_dec(char* p, u32 v, int width) {
  char d[10];
  int n = 0;
  do {
    d[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 10);
  while (n < width) d[n++] = '0';
  while (n > 0) *p++ = d[--n];
  return p;
}

static char* put_str(char* p, const char* s) {
  while (*s) *p++ = *s++;
  return p;
}

/* ---- Sound ------------------------------------------------------------------ */

#define SAMPLE_ADDR 0x1000u
#define REVERB_BYTES 0x26C0u
#define REVERB_BASE ((0x80000u - REVERB_BYTES) / 8)
#define SPU_KEY_OFF_LO IO16(0x1F801D8C)
#define SPU_KEY_OFF_HI IO16(0x1F801D8E)
#define EFFECT_VOICE 23
#define BLOCKS 32

/* A looping triangle wave: 32 ADPCM blocks of 28 samples, period 32. */
static u32 s_sample[BLOCKS * 16 / 4];

/* A room-sized reverb: the 32 configuration registers in order. */
static const u16 k_reverb_room[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
    0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000,
};

/* One octave of pitches from 0x1000 (the sample's own rate) up. */
static const u16 k_semitone[12] = {4096, 4340, 4598, 4871, 5161, 5468, 5793, 6137, 6502, 6889, 7298, 7732};
/* The music: 16 steps of three voices (note number, 0 = rest). */
static const u8 k_pattern[16][3] = {
    {1, 13, 17}, {0, 0, 20}, {0, 17, 25}, {0, 0, 20}, {6, 18, 22}, {0, 0, 25}, {0, 22, 30}, {0, 0, 25},
    {8, 20, 24}, {0, 0, 27}, {0, 24, 32}, {0, 0, 27}, {6, 18, 22}, {0, 17, 25}, {0, 15, 20}, {0, 13, 17},
};
#define STEP_FRAMES 10

static void wait_ctrl_mode(u32 ctrl) {
  for (u32 spins = 0; spins < 100000 && (SPU_STAT & 0x3Fu) != (ctrl & 0x3Fu); ++spins) {
  }
}

static void build_sample(void) {
  u8* out = (u8*)s_sample;
  u32 t = 0;
  for (u32 blk = 0; blk < BLOCKS; ++blk) {
    u8* b = out + 16 * blk;
    b[0] = 4; /* filter 0, shift 4 */
    b[1] = blk == 0 ? 0x04 : (blk == BLOCKS - 1 ? 0x03 : 0x00);
    for (u32 i = 0; i < 28; i += 2) {
      u32 pair = 0;
      for (u32 k = 0; k < 2; ++k, ++t) {
        const u32 phase = t & 31;
        const s32 level = phase < 16 ? (s32)phase - 8 : 23 - (s32)phase;
        pair |= ((u32)level & 15) << (4 * k);
      }
      b[2 + i / 2] = (u8)pair;
    }
  }
}

static void upload_sample(void) {
  build_sample();
  SPU_CTRL = 0;
  wait_ctrl_mode(0);
  SPU_TRANSFER_CTRL = 0x0004;
  SPU_TRANSFER_ADDR = SAMPLE_ADDR / 8;
  SPU_CTRL = SPU_CTRL_DMA_WRITE;
  wait_ctrl_mode(SPU_CTRL_DMA_WRITE);
  DMA_MADR(DMA_CH_SPU) = (u32)s_sample;
  DMA_BCR(DMA_CH_SPU) = ((sizeof s_sample / 64) << 16) | 16;
  DMA_CHCR(DMA_CH_SPU) = CHCR_TO_DEVICE_BLOCKS;
  dma_wait(DMA_CH_SPU);
  SPU_CTRL = 0;
  wait_ctrl_mode(0);
}

static void voice_setup(int v, u16 vol_l, u16 vol_r, u16 adsr_lo, u16 adsr_hi) {
  SPU_VOICE_REG(v, SPU_VOL_L) = vol_l;
  SPU_VOICE_REG(v, SPU_VOL_R) = vol_r;
  SPU_VOICE_REG(v, SPU_PITCH) = 0x1000;
  SPU_VOICE_REG(v, SPU_START) = SAMPLE_ADDR / 8;
  SPU_VOICE_REG(v, SPU_REPEAT) = SAMPLE_ADDR / 8;
  SPU_VOICE_REG(v, SPU_ADSR_LO) = adsr_lo;
  SPU_VOICE_REG(v, SPU_ADSR_HI) = adsr_hi;
}

static void key_on(u32 mask) {
  SPU_KEY_ON_LO = (u16)mask;
  SPU_KEY_ON_HI = (u16)(mask >> 16);
}

static void key_off(u32 mask) {
  SPU_KEY_OFF_LO = (u16)mask;
  SPU_KEY_OFF_HI = (u16)(mask >> 16);
}

static u16 note_pitch(u32 note) {
  /* Note 1 is a quarter of the sample's rate; twelve notes an octave. */
  const u32 octave = (note - 1) / 12, semi = (note - 1) % 12;
  return (u16)((k_semitone[semi] << octave) >> 2);
}

static void spu_init(void) {
  upload_sample();
  SPU_MAIN_VOL_L = 0x3FFF;
  SPU_MAIN_VOL_R = 0x3FFF;
  SPU_CD_VOL_L = 0;
  SPU_CD_VOL_R = 0;
  SPU_EXT_VOL_L = 0;
  SPU_EXT_VOL_R = 0;
  SPU_REVERB_BASE = REVERB_BASE;
  for (int i = 0; i < 32; ++i) SPU_REVERB_REG(i) = k_reverb_room[i];
  SPU_REVERB_VOL_L = 0x2000;
  SPU_REVERB_VOL_R = 0x2000;
  voice_setup(0, 0x1800, 0x1800, 0x00FF, 0x1F0A); /* bass: quick attack, held */
  voice_setup(1, 0x1400, 0x0C00, 0x48FF, 0x1FC8); /* melody: decays */
  voice_setup(2, 0x0800, 0x1000, 0x48FF, 0x1FC8); /* arpeggio */
  voice_setup(EFFECT_VOICE, 0x2000, 0x2000, 0x000F, 0x1FCF);
  SPU_PITCH_MOD_LO = 0;
  SPU_PITCH_MOD_HI = 0;
  SPU_NOISE_LO = 0;
  SPU_NOISE_HI = 0;
  SPU_REVERB_ON_LO = 0x0007;
  SPU_REVERB_ON_HI = 1u << (EFFECT_VOICE - 16);
  SPU_CTRL = SPU_CTRL_ENABLE | SPU_CTRL_UNMUTE | SPU_CTRL_REVERB;
}

static void music_update(void) {
  if (g_kit.frame % STEP_FRAMES != 0) return;
  const u8* step = k_pattern[g_kit.music_steps % 16];
  u32 on = 0;
  for (int v = 0; v < 3; ++v) {
    if (step[v] == 0) continue;
    SPU_VOICE_REG(v, SPU_PITCH) = note_pitch(step[v]);
    on |= 1u << v;
  }
  if (on) {
    key_off(on);
    key_on(on);
  }
  ++g_kit.music_steps;
}

static void play_effect(void) {
  SPU_VOICE_REG(EFFECT_VOICE, SPU_PITCH) = (u16)(0x2000 + 0x200 * (g_kit.effects & 7));
  key_on(1u << EFFECT_VOICE);
  ++g_kit.effects;
}

/* ---- Pad and card ----------------------------------------------------------- */

#define BTN_SELECT 0x0001u
#define BTN_START 0x0008u
#define BTN_UP 0x0010u
#define BTN_RIGHT 0x0020u
#define BTN_DOWN 0x0040u
#define BTN_LEFT 0x0080u
#define BTN_CROSS 0x4000u

static u8 s_pad1[0x22], s_pad2[0x22];
static u32 s_prev_buttons;

/* The buttons the BIOS read at the last VBlank, 1 = held; none when the
   port reports no pad. */
static u32 pad_buttons(void) {
  if (s_pad1[0] != 0) return 0;
  return ~((u32)s_pad1[2] | (u32)s_pad1[3] << 8) & 0xFFFFu;
}

#define SAVE_NAME "bu00:KITGAME"
#define O_READ 0x0001
#define O_WRITE 0x0002
#define O_CREATE_ONE_BLOCK (0x0200 | (1 << 16))
#define SAVE_BYTES 128
static u8 s_save[SAVE_BYTES], s_back_buf[SAVE_BYTES];

static void put_le32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = (u8)(v >> (8 * i));
}

/* Writes the save (magic, language, scene frame, object place, count) and
   reads it back; the result as the state block's card result. */
static s32 card_save(void) {
  for (u32 i = 0; i < SAVE_BYTES; ++i) s_save[i] = (u8)(i * 7);
  const char magic[8] = {'K', 'I', 'T', 'S', 'A', 'V', 'E', '1'};
  for (int i = 0; i < 8; ++i) s_save[i] = (u8)magic[i];
  for (int i = 0; i < 4; ++i) s_save[8 + i] = (u8)g_kit.lang[i];
  put_le32(s_save + 12, g_kit.scene_frame);
  put_le32(s_save + 16, (u32)g_kit.obj_x);
  put_le32(s_save + 20, (u32)g_kit.obj_y);
  put_le32(s_save + 24, g_kit.saves + 1);

  s32 fd = bk_open(SAVE_NAME, O_WRITE);
  if (fd < 0) fd = bk_open(SAVE_NAME, O_CREATE_ONE_BLOCK | O_WRITE);
  if (fd < 0) return -1;
  const s32 wrote = bk_write(fd, s_save, SAVE_BYTES);
  bk_close(fd);
  if (wrote != SAVE_BYTES) return -2;
  for (u32 i = 0; i < SAVE_BYTES; ++i) s_back_buf[i] = 0;
  fd = bk_open(SAVE_NAME, O_READ);
  if (fd < 0) return -3;
  const s32 got = bk_read(fd, s_back_buf, SAVE_BYTES);
  bk_close(fd);
  if (got != SAVE_BYTES) return -3;
  for (u32 i = 0; i < SAVE_BYTES; ++i) {
    if (s_back_buf[i] != s_save[i]) return -4;
  }
  g_kit.loaded = (u32)s_back_buf[12] | (u32)s_back_buf[13] << 8 | (u32)s_back_buf[14] << 16 |
                 (u32)s_back_buf[15] << 24;
  ++g_kit.saves;
  return 1;
}

static void do_save(void) {
  g_kit.card_result = card_save();
  guest_puts("kit game: card ");
  if (g_kit.card_result == 1) {
    guest_puts("saved and loaded at frame ");
    bk_d((s32)g_kit.loaded);
  } else {
    guest_puts("failed at step ");
    bk_d(-g_kit.card_result);
  }
  guest_putchar('\n');
}

/* ---- The title and the scene ------------------------------------------------ */

#define TITLE_FRAMES 150
#define SAVE_AT_FRAME 100

static void draw_title(void) {
  DrawBuffer* b = frame_begin();
  /* The backdrop first and the environment after it into the far slot: the
     environment is then sent first, so that the backdrop lands in the back
     buffer under the texts, not in the buffer on screen. */
  u32* p = packet(b, 8, SLOT_BACK);
  if (p) {
    p[0] = 0x38000000u | 0x401010u; /* Gouraud full-screen backdrop */
    p[1] = xy(0, 0);
    p[2] = 0x602020u;
    p[3] = xy(SCREEN_W, 0);
    p[4] = 0x100830u;
    p[5] = xy(0, SCREEN_H);
    p[6] = 0x402008u;
    p[7] = xy(SCREEN_W, SCREEN_H);
  }
  environment(b);
  big_text(b, SLOT_SHAPE, (SCREEN_W - 8 * 4 * 8) / 2, 60, "DISC KIT", 4, 0x80A040u);
  text(b, SLOT_HUD, (SCREEN_W - text_width(s_text->subtitle)) / 2, 120, s_text->subtitle, 0x808080u);
  if ((g_kit.frame / 20) % 2 == 0)
    text(b, SLOT_HUD_BAR, (SCREEN_W - text_width(s_text->press)) / 2, 180, s_text->press, 0x8080FFu);
  frame_submit();
}

/* The rotating shape's corner, kept on a circle by the Minsky recurrence
   (integers only, no drift). */
static s32 s_rot_c = 40 << 8, s_rot_s = 0;

static void draw_scene(void) {
  DrawBuffer* b = frame_begin();
  const u32 t = g_kit.scene_frame;

  /* The backdrop: a VRAM copy into the back buffer. */
  u32* copy = packet(b, 4, SLOT_BACK);
  if (copy) {
    copy[0] = 0x80000000u;
    copy[1] = xy(BACKDROP_X, BACKDROP_Y);
    copy[2] = xy(0, PICTURE_Y(s_back));
    copy[3] = ((u32)SCREEN_H << 16) | SCREEN_W;
  }
  environment(b);

  s_rot_c -= s_rot_s >> 4;
  s_rot_s += s_rot_c >> 4;
  const s32 c = s_rot_c >> 8, s = s_rot_s >> 8;
  const s32 cx = 100, cy = 90;
  u32* q = packet(b, 8, SLOT_SHAPE);
  if (q) {
    q[0] = 0x38000000u | 0x2020F0u;
    q[1] = xy(cx + c, cy + s);
    q[2] = 0x20F020u;
    q[3] = xy(cx - s, cy + c);
    q[4] = 0xF02020u;
    q[5] = xy(cx + s, cy - c);
    q[6] = 0xF0F0F0u;
    q[7] = xy(cx - c, cy - s);
  }
  for (int i = 0; i < 3; ++i) {
    /* A third of a turn apart: the corner turned by 0, 120 and 240 degrees
       (cos 120 = -1/2, sin 120 ~ 7/8). */
    s32 ox = c, oy = s;
    for (int k = 0; k < i; ++k) {
      const s32 nx = -ox / 2 - (oy * 7) / 8, ny = (ox * 7) / 8 - oy / 2;
      ox = nx;
      oy = ny;
    }
    const s32 tx = cx + ox + ox / 2, ty = cy + oy + oy / 2;
    u32* tr = packet(b, 4, SLOT_TRIANGLES);
    if (!tr) break;
    tr[0] = 0x20000000u | (i == 0 ? 0x00C0FFu : i == 1 ? 0xFF00C0u : 0xC0FF00u);
    tr[1] = xy(tx, ty - 8);
    tr[2] = xy(tx - 7, ty + 6);
    tr[3] = xy(tx + 7, ty + 6);
  }

  /* The textured quad bounces between x 180 and 256. */
  const u32 phase = t % 152;
  const s32 qx = 180 + (s32)(phase < 76 ? phase : 152 - phase);
  u32* tq = packet(b, 9, SLOT_TEXTURED);
  if (tq) {
    tq[0] = 0x2C000000u | 0x808080u;
    tq[1] = xy(qx, 40);
    tq[2] = ((u32)CLUT_TEX << 16) | 0;
    tq[3] = xy(qx + 48, 40);
    tq[4] = ((u32)TPAGE_TEX << 16) | 63;
    tq[5] = xy(qx, 88);
    tq[6] = 63u << 8;
    tq[7] = xy(qx + 48, 88);
    tq[8] = (63u << 8) | 63;
  }

  /* The player's square with a dark outline. */
  rect(b, SLOT_PLAYER, g_kit.obj_x, g_kit.obj_y, 16, 16, 0x20E0F0u);
  rect(b, SLOT_PLAYER, g_kit.obj_x - 1, g_kit.obj_y - 1, 18, 18, 0x101010u);

  /* The HUD: a bar with two lines of text. */
  char line1[48], line2[48];
  char* p = put_str(line1, s_text->frame);
  *p++ = ' ';
  p = put_dec(p, t, 5);
  *p = 0;
  p = put_str(line2, s_text->card);
  *p++ = ':';
  *p++ = ' ';
  if (g_kit.card_result == 0) {
    *p++ = '-';
  } else if (g_kit.card_result == 1) {
    p = put_str(p, s_text->saved);
    *p++ = ' ';
    p = put_dec(p, g_kit.loaded, 5);
  } else {
    p = put_str(p, s_text->failed);
  }
  *p = 0;
  rect(b, SLOT_HUD_BAR, 0, 212, SCREEN_W, 28, 0x000000u);
  text(b, SLOT_HUD, 8, 214, line1, 0x80FFFFu);
  text(b, SLOT_HUD, 8, 226, line2, 0x808080u);
  frame_submit();
}

static void move_object(u32 held) {
  if (held & BTN_LEFT) g_kit.obj_x -= 2;
  if (held & BTN_RIGHT) g_kit.obj_x += 2;
  if (held & BTN_UP) g_kit.obj_y -= 2;
  if (held & BTN_DOWN) g_kit.obj_y += 2;
  if (g_kit.obj_x < 1) g_kit.obj_x = 1;
  if (g_kit.obj_x > SCREEN_W - 17) g_kit.obj_x = SCREEN_W - 17;
  if (g_kit.obj_y < 1) g_kit.obj_y = 1;
  if (g_kit.obj_y > 194) g_kit.obj_y = 194;
}

int main(void) {
  g_kit.magic = KIT_MAGIC;
  g_kit.phase = 0;
  g_kit.obj_x = 152;
  g_kit.obj_y = 150;
  choose_language();
  guest_puts("kit game: language ");
  guest_puts(s_text->lang);
  guest_putchar('\n');

  B4(0x12, s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2); /* InitPAD2 */
  B0(0x13);                                                /* StartPAD2 */
  InitCARD2(1);
  StartCARD2();
  bu_init();
  vblank_open();
  gpu_init();
  spu_init();

  g_kit.phase = 1;
  guest_puts("kit game: title\n");
  for (;;) {
    vblank_wait(1);
    ++g_kit.frame;
    const u32 held = pad_buttons();
    const u32 pressed = held & ~s_prev_buttons;
    s_prev_buttons = held;
    g_kit.buttons = held;
    music_update();
    if (g_kit.phase == 1) {
      if (g_kit.frame < TITLE_FRAMES && !(pressed & BTN_START)) {
        draw_title();
        continue;
      }
      /* The frame that ends the title is the scene's first: a button
         pressed together with START counts in the scene. */
      g_kit.phase = 2;
      guest_puts("kit game: scene\n");
    }
    ++g_kit.scene_frame;
    move_object(held);
    if (pressed & BTN_CROSS) play_effect();
    if (g_kit.scene_frame == SAVE_AT_FRAME || (pressed & BTN_SELECT)) do_save();
    draw_scene();
  }
}
