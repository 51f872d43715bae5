/*
 * Answers lookups in one constant table of locales whose row number is the locale's identity.
 * localeIndex turns a short code into a row by linear search. The other functions turn a row back
 * into its language identifier, its short code, its whole entry or an East Asian test. The table
 * is never written, so lookups only read constant data. The first and last rows are empty markers:
 * the checked accessors accept row 0 but refuse row 207, and only localeRow hands out both.
 */
#include "launcher/texts/locale_util.h"

#include <stdexcept>

namespace {

// The order of the rows is part of the interface. Callers store a locale as its row number, and
// fixed numbers are tested against it (isEastAsianLocale below; kEnUsLocaleIndex 58; the language
// ranges in cannotStartTexts). Inserting or removing a row therefore shifts every later locale,
// and the trailing index comments must keep matching the positions. Some short codes appear in two
// rows that differ only in the full code: az_az (21, 22), bs_ba (30, 31), iu_ca (112, 113), sr_ba
// (174, 175), sr_cs (176, 177) and uz_uz (194, 195). es_es (68, 69) repeats even the full code.
const LocaleInfo kLocales[kLocaleRowCount] = {
    {0x0000, "", "", ""},                      // 0
    {0x0436, "AFK", "af_za", "af_za"},         // 1
    {0x045E, "AMH", "am_et", "am_et"},         // 2
    {0x0401, "ARA", "ar_sa", "ar_sa"},         // 3
    {0x3801, "ARU", "ar_ae", "ar_ae"},         // 4
    {0x3C01, "ARH", "ar_bh", "ar_bh"},         // 5
    {0x1401, "ARG", "ar_dz", "ar_dz"},         // 6
    {0x0C01, "ARE", "ar_eg", "ar_eg"},         // 7
    {0x0801, "ARI", "ar_iq", "ar_iq"},         // 8
    {0x2C01, "ARJ", "ar_jo", "ar_jo"},         // 9
    {0x3401, "ARK", "ar_kw", "ar_kw"},         // 10
    {0x3001, "ARB", "ar_lb", "ar_lb"},         // 11
    {0x1001, "ARL", "ar_ly", "ar_ly"},         // 12
    {0x1801, "ARM", "ar_ma", "ar_ma"},         // 13
    {0x2001, "ARO", "ar_om", "ar_om"},         // 14
    {0x4001, "ARQ", "ar_qa", "ar_qa"},         // 15
    {0x2801, "ARS", "ar_sy", "ar_sy"},         // 16
    {0x1C01, "ART", "ar_tn", "ar_tn"},         // 17
    {0x2401, "ARY", "ar_ye", "ar_ye"},         // 18
    {0x047A, "MPD", "arn_cl", "arn_cl"},       // 19
    {0x044D, "ASM", "as_in", "as_in"},         // 20
    {0x042C, "AZE", "az_az", "az_latn_az"},    // 21
    {0x082C, "AZC", "az_az", "az_cyrl_az"},    // 22
    {0x046D, "BAS", "ba_ru", "ba_ru"},         // 23
    {0x0423, "BEL", "be_by", "be_by"},         // 24
    {0x0402, "BGR", "bg_bg", "bg_bg"},         // 25
    {0x0445, "BNG", "bn_in", "bn_in"},         // 26
    {0x0845, "BNB", "bn_bd", "bn_bd"},         // 27
    {0x0451, "BOB", "bo_cn", "bo_cn"},         // 28
    {0x047E, "BRE", "br_fr", "br_fr"},         // 29
    {0x141A, "BSB", "bs_ba", "bs_latn_ba"},    // 30
    {0x201A, "BSC", "bs_ba", "bs_cyrl_ba"},    // 31
    {0x0403, "CAT", "ca_es", "ca_es"},         // 32
    {0x0483, "COS", "co_fr", "co_fr"},         // 33
    {0x0405, "CSY", "cs_cz", "cs_cz"},         // 34
    {0x0452, "CYM", "cy_gb", "cy_gb"},         // 35
    {0x0406, "DAN", "da_dk", "da_dk"},         // 36
    {0x0C07, "DEA", "de_at", "de_at"},         // 37
    {0x0807, "DES", "de_ch", "de_ch"},         // 38
    {0x0407, "DEU", "de_de", "de_de"},         // 39
    {0x1407, "DEC", "de_li", "de_li"},         // 40
    {0x1007, "DEL", "de_lu", "de_lu"},         // 41
    {0x082E, "DSB", "dsb_de", "dsb_de"},       // 42
    {0x0465, "DIV", "dv_mv", "dv_mv"},         // 43
    {0x0408, "ELL", "el_gr", "el_gr"},         // 44
    {0x0C09, "ENA", "en_au", "en_au"},         // 45
    {0x2809, "ENL", "en_bz", "en_bz"},         // 46
    {0x1009, "ENC", "en_ca", "en_ca"},         // 47
    {0x2409, "ENB", "en_cb", "en_cb"},         // 48
    {0x0809, "ENG", "en_gb", "en_gb"},         // 49
    {0x1809, "ENI", "en_ie", "en_ie"},         // 50
    {0x4009, "ENN", "en_in", "en_in"},         // 51
    {0x2009, "ENJ", "en_jm", "en_jm"},         // 52
    {0x4409, "ENM", "en_my", "en_my"},         // 53
    {0x1409, "ENZ", "en_nz", "en_nz"},         // 54
    {0x3409, "ENP", "en_ph", "en_ph"},         // 55
    {0x4809, "ENE", "en_sg", "en_sg"},         // 56
    {0x2C09, "ENT", "en_tt", "en_tt"},         // 57
    {0x0409, "ENU", "en_us", "en_us"},         // 58
    {0x1C09, "ENS", "en_za", "en_za"},         // 59
    {0x3009, "ENW", "en_zw", "en_zw"},         // 60
    {0x2C0A, "ESS", "es_ar", "es_ar"},         // 61
    {0x400A, "ESB", "es_bo", "es_bo"},         // 62
    {0x340A, "ESL", "es_cl", "es_cl"},         // 63
    {0x240A, "ESO", "es_co", "es_co"},         // 64
    {0x140A, "ESC", "es_cr", "es_cr"},         // 65
    {0x1C0A, "ESD", "es_do", "es_do"},         // 66
    {0x300A, "ESF", "es_ec", "es_ec"},         // 67
    {0x040A, "ESP", "es_es", "es_es"},         // 68
    {0x0C0A, "ESN", "es_es", "es_es"},         // 69
    {0x100A, "ESG", "es_gt", "es_gt"},         // 70
    {0x480A, "ESH", "es_hn", "es_hn"},         // 71
    {0x080A, "ESM", "es_mx", "es_mx"},         // 72
    {0x4C0A, "ESI", "es_ni", "es_ni"},         // 73
    {0x180A, "ESA", "es_pa", "es_pa"},         // 74
    {0x280A, "ESR", "es_pe", "es_pe"},         // 75
    {0x500A, "ESU", "es_pr", "es_pr"},         // 76
    {0x3C0A, "ESZ", "es_py", "es_py"},         // 77
    {0x440A, "ESE", "es_sv", "es_sv"},         // 78
    {0x540A, "EST", "es_us", "es_us"},         // 79
    {0x380A, "ESY", "es_uy", "es_uy"},         // 80
    {0x200A, "ESV", "es_ve", "es_ve"},         // 81
    {0x0425, "ETI", "et_ee", "et_ee"},         // 82
    {0x042D, "EUQ", "eu_es", "eu_es"},         // 83
    {0x0429, "FAR", "fa_ir", "fa_ir"},         // 84
    {0x040B, "FIN", "fi_fi", "fi_fi"},         // 85
    {0x0464, "FPO", "fil_ph", "fil_ph"},       // 86
    {0x0438, "FOS", "fo_fo", "fo_fo"},         // 87
    {0x080C, "FRB", "fr_be", "fr_be"},         // 88
    {0x0C0C, "FRC", "fr_ca", "fr_ca"},         // 89
    {0x100C, "FRS", "fr_ch", "fr_ch"},         // 90
    {0x040C, "FRA", "fr_fr", "fr_fr"},         // 91
    {0x140C, "FRL", "fr_lu", "fr_lu"},         // 92
    {0x180C, "FRM", "fr_mc", "fr_mc"},         // 93
    {0x0462, "FYN", "fy_nl", "fy_nl"},         // 94
    {0x083C, "IRE", "ga_ie", "ga_ie"},         // 95
    {0x0456, "GLC", "gl_es", "gl_es"},         // 96
    {0x0484, "GSW", "gsw_fr", "gsw_fr"},       // 97
    {0x0447, "GUJ", "gu_in", "gu_in"},         // 98
    {0x0468, "HAU", "ha_ng", "ha_latn_ng"},    // 99
    {0x040D, "HEB", "he_il", "he_il"},         // 100
    {0x0439, "HIN", "hi_in", "hi_in"},         // 101
    {0x101A, "HRB", "hr_ba", "hr_latn_ba"},    // 102
    {0x041A, "HRV", "hr_hr", "hr_hr"},         // 103
    {0x040E, "HUN", "hu_hu", "hu_hu"},         // 104
    {0x042B, "HYE", "hy_am", "hy_am"},         // 105
    {0x0421, "IND", "id_id", "id_id"},         // 106
    {0x0470, "IBO", "ig_ng", "ig_ng"},         // 107
    {0x0478, "III", "ii_cn", "ii_cn"},         // 108
    {0x040F, "ISL", "is_is", "is_is"},         // 109
    {0x0810, "ITS", "it_ch", "it_ch"},         // 110
    {0x0410, "ITA", "it_it", "it_it"},         // 111
    {0x045D, "IUS", "iu_ca", "iu_ca"},         // 112
    {0x085D, "IUK", "iu_ca", "iu_latn_ca"},    // 113
    {0x0411, "JPN", "ja_jp", "ja_jp"},         // 114
    {0x0437, "KAT", "ka_ge", "ka_ge"},         // 115
    {0x043F, "KKZ", "kk_kz", "kk_kz"},         // 116
    {0x046F, "KAL", "kl_gl", "kl_gl"},         // 117
    {0x0453, "KHM", "km_kh", "km_kh"},         // 118
    {0x044B, "KDI", "kn_in", "kn_in"},         // 119
    {0x0412, "KOR", "ko_kr", "ko_kr"},         // 120
    {0x0457, "KNK", "kok_in", "kok_in"},       // 121
    {0x0440, "KYR", "ky_kg", "ky_kg"},         // 122
    {0x046E, "LBX", "lb_lu", "lb_lu"},         // 123
    {0x0454, "LAO", "lo_la", "lo_la"},         // 124
    {0x0427, "LTH", "lt_lt", "lt_lt"},         // 125
    {0x0426, "LVI", "lv_lv", "lv_lv"},         // 126
    {0x0481, "MRI", "mi_nz", "mi_nz"},         // 127
    {0x042F, "MKI", "mk_mk", "mk_mk"},         // 128
    {0x044C, "MYM", "ml_in", "ml_in"},         // 129
    {0x0850, "MNG", "mn_cn", "mn_cn"},         // 130
    {0x0450, "MON", "mn_mn", "mn_cyrl_mn"},    // 131
    {0x047C, "MWK", "moh_ca", "moh_ca"},       // 132
    {0x044E, "MAR", "mr_in", "mr_in"},         // 133
    {0x083E, "MSB", "ms_bn", "ms_bn"},         // 134
    {0x043E, "MSL", "ms_my", "ms_my"},         // 135
    {0x043A, "MLT", "mt_mt", "mt_mt"},         // 136
    {0x0414, "NOR", "nb_no", "nb_no"},         // 137
    {0x0814, "NON", "nn_no", "nn_no"},         // 138
    {0x0461, "NEP", "ne_np", "ne_np"},         // 139
    {0x0813, "NLB", "nl_be", "nl_be"},         // 140
    {0x0413, "NLD", "nl_nl", "nl_nl"},         // 141
    {0x046C, "NSO", "nso_za", "nso_za"},       // 142
    {0x0482, "OCI", "oc_fr", "oc_fr"},         // 143
    {0x0448, "ORI", "or_in", "or_in"},         // 144
    {0x0446, "PAN", "pa_in", "pa_in"},         // 145
    {0x0415, "PLK", "pl_pl", "pl_pl"},         // 146
    {0x048C, "PRS", "prs_af", "prs_af"},       // 147
    {0x0463, "PAS", "ps_af", "ps_af"},         // 148
    {0x0416, "PTB", "pt_br", "pt_br"},         // 149
    {0x0816, "PTG", "pt_pt", "pt_pt"},         // 150
    {0x0486, "QUT", "qut_gt", "qut_gt"},       // 151
    {0x046B, "QUB", "quz_bo", "quz_bo"},       // 152
    {0x086B, "QUE", "quz_ec", "quz_ec"},       // 153
    {0x0C6B, "QUP", "quz_pe", "quz_pe"},       // 154
    {0x0417, "RMC", "rm_ch", "rm_ch"},         // 155
    {0x0418, "ROM", "ro_ro", "ro_ro"},         // 156
    {0x0419, "RUS", "ru_ru", "ru_ru"},         // 157
    {0x0487, "KIN", "rw_rw", "rw_rw"},         // 158
    {0x044F, "SAN", "sa_in", "sa_in"},         // 159
    {0x0485, "SAH", "sah_ru", "sah_ru"},       // 160
    {0x0C3B, "SMG", "se_fi", "se_fi"},         // 161
    {0x203B, "SMS", "sms_fi", "sms_fi"},       // 162
    {0x243B, "SMN", "smn_fi", "smn_fi"},       // 163
    {0x043B, "SME", "se_no", "se_no"},         // 164
    {0x103B, "SMJ", "smj_no", "smj_no"},       // 165
    {0x183B, "SMA", "sma_no", "sma_no"},       // 166
    {0x083B, "SMF", "se_se", "se_se"},         // 167
    {0x143B, "SMK", "smj_se", "smj_se"},       // 168
    {0x1C3B, "SMB", "sma_se", "sma_se"},       // 169
    {0x045B, "SIN", "si_lk", "si_lk"},         // 170
    {0x041B, "SKY", "sk_sk", "sk_sk"},         // 171
    {0x0424, "SLV", "sl_si", "sl_si"},         // 172
    {0x041C, "SQI", "sq_al", "sq_al"},         // 173
    {0x181A, "SRS", "sr_ba", "sr_latn_ba"},    // 174
    {0x1C1A, "SRN", "sr_ba", "sr_cyrl_ba"},    // 175
    {0x081A, "SRL", "sr_cs", "sr_latn_cs"},    // 176
    {0x0C1A, "SRB", "sr_cs", "sr_cyrl_cs"},    // 177
    {0x081D, "SVF", "sv_fi", "sv_fi"},         // 178
    {0x041D, "SVE", "sv_se", "sv_se"},         // 179
    {0x0441, "SWK", "sw_ke", "sw_ke"},         // 180
    {0x045A, "SYR", "syr_sy", "syr_sy"},       // 181
    {0x0449, "TAM", "ta_in", "ta_in"},         // 182
    {0x044A, "TEL", "te_in", "te_in"},         // 183
    {0x0428, "TAJ", "tg_tj", "tg_cyrl_tj"},    // 184
    {0x041E, "THA", "th_th", "th_th"},         // 185
    {0x0442, "TUK", "tk_tm", "tk_tm"},         // 186
    {0x0432, "TSN", "tn_za", "tn_za"},         // 187
    {0x041F, "TRK", "tr_tr", "tr_tr"},         // 188
    {0x0444, "TTT", "tt_ru", "tt_ru"},         // 189
    {0x085F, "TZM", "tzm_dz", "tzm_latn_dz"},  // 190
    {0x0480, "UIG", "ug_cn", "ug_cn"},         // 191
    {0x0422, "UKR", "uk_ua", "uk_ua"},         // 192
    {0x0420, "URD", "ur_pk", "ur_pk"},         // 193
    {0x0443, "UZB", "uz_uz", "uz_latn_uz"},    // 194
    {0x0843, "UZB", "uz_uz", "uz_cyrl_uz"},    // 195
    {0x042A, "VIT", "vi_vn", "vi_vn"},         // 196
    {0x042E, "HSB", "wen_de", "wen_de"},       // 197
    {0x0488, "WOL", "wo_sn", "wo_sn"},         // 198
    {0x0434, "XHO", "xh_za", "xh_za"},         // 199
    {0x046A, "YOR", "yo_ng", "yo_ng"},         // 200
    {0x0804, "CHS", "zh_cn", "zh_hans_cn"},    // 201
    {0x0C04, "ZHH", "zh_hk", "zh_hant_hk"},    // 202
    {0x1404, "ZHM", "zh_mo", "zh_hans_mo"},    // 203
    {0x1004, "ZHI", "zh_sg", "zh_hans_sg"},    // 204
    {0x0404, "CHT", "zh_tw", "zh_hant_tw"},    // 205
    {0x0435, "ZUL", "zu_za", "zu_za"},         // 206
    {0xFFFFFFFF, "", "", ""},                  // 207
};

}  // namespace

// Scans upward from row 0 and stops at the first match, so a short code listed twice always yields
// its earlier row. For example "es_es" gives 68, "az_az" gives 21 and "sr_cs" gives 176, and rows
// 69, 22 and 177 are never returned from here. The comparison is exact: "en_us" gives 58, while
// "EN_US" or "en-us" throw. An empty code matches the empty row 0 and returns 0 instead of
// throwing.
unsigned localeIndex(const std::string& code) {
  // At most kLocaleRowCount comparisons, so a code that matches nothing costs all 208 of them.
  for (unsigned i = 0; i < kLocaleRowCount; ++i) {
    if (code == kLocales[i].shortCode) return i;
  }
  // Reached only after every row failed to match. The message is fixed and does not include the
  // rejected code.
  throw std::runtime_error("Invalid locale string in locale/LocaleUtil");
}

// Rows 0 to 206 are accepted. Row 0 is accepted too and returns identifier 0 instead of throwing.
uint32_t localeLangId(unsigned index) {
  // kLocaleRowCount - 2 is 206, so 207, the closing row, is the first index that throws. The
  // parameter is unsigned, so a negative int from a caller arrives as a very large value and
  // throws as well.
  if (index > kLocaleRowCount - 2) throw std::runtime_error("Invalid locale in locale/LocaleUtil");
  // A row's identifier is returned as stored; several rows share a short code but each has its own
  // identifier here, for example 0x040A for row 68 and 0x0C0A for row 69.
  return kLocales[index].langId;
}

// Builds a std::string from localeCodeText's pointer, so it throws for exactly the same indices.
// Row 0 gives an empty string.
std::string localeCode(unsigned index) { return localeCodeText(index); }

const char* localeCodeText(unsigned index) {
  // Same bound as localeLangId: 206 passes, 207 and above throw.
  if (index > kLocaleRowCount - 2) throw std::runtime_error("Invalid locale in locale/LocaleUtil");
  // The pointer refers to a string literal in the static table, so it stays valid for the whole
  // run and must not be freed.
  return kLocales[index].shortCode;
}

// Tests row numbers, not codes: 114 is ja_jp, 120 is ko_kr, and 201 to 205 are zh_cn, zh_hk,
// zh_mo, zh_sg and zh_tw. It never throws, even past the table. Reordering the table changes its
// answers without any error.
bool isEastAsianLocale(unsigned index) { return index == 114 || index == 120 || (index >= 201 && index <= 205); }

// The only accessor that reaches row 207. The bound is strict, so 207 returns the closing row and
// 208 or more returns null rather than throwing.
const LocaleInfo* localeRow(unsigned index) { return index < kLocaleRowCount ? &kLocales[index] : nullptr; }
