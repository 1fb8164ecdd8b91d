// Build-time generator of the application context. Reads the configuration file, the page's build
// output (the folder the configuration names as "frontendDist"), the window icon and the
// framework's page scripts, and writes one C++ source defining generated_context_data().
//
//   ferrolanth_context_gen CONFIG BRIDGE_JS OPENER_JS OUTPUT [--dev]
//
// The output is rewritten only when its content changes, so an unchanged page build costs nothing.
// Without a built page (no index.html in the output folder) a minimal placeholder page is embedded.
#include <openssl/evp.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "ferrolanth_context_gen: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A C++ string literal of `bytes`, split over lines. Octal escapes are always three digits, so a
// following digit cannot extend them.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 120) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
      line += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      line += 4;
    }
  }
  return out + "\"";
}

std::string sv(std::string_view bytes) {
  return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::string mime_for(const fs::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},       {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},      {".svg", "image/svg+xml"},    {".ico", "image/x-icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr)) die("SHA-256 failed");
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string icon_rgba(const fs::path& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!image) die("cannot decode the window icon " + path.string() + ": " + vips_error_buffer());
  if (image->Xsize != 32 || image->Ysize != 32) die("the window icon must be 32 x 32 pixels");
  VipsImage* rgba = nullptr;
  VipsImage* srgb = nullptr;
  if (vips_colourspace(image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr)) die("icon colourspace conversion failed");
  g_object_unref(image);
  if (srgb->Bands == 3) {
    if (vips_bandjoin_const1(srgb, &rgba, 255.0, nullptr)) die("icon alpha failed");
    g_object_unref(srgb);
  } else {
    rgba = srgb;
  }
  VipsImage* bytes8 = nullptr;
  if (vips_cast_uchar(rgba, &bytes8, nullptr)) die("icon cast failed");
  g_object_unref(rgba);
  if (bytes8->Bands != 4) die("the window icon must have RGB or RGBA pixels");
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(bytes8, &size);
  g_object_unref(bytes8);
  if (!mem || size != 32 * 32 * 4) die("icon decoding gave an unexpected size");
  std::string out(static_cast<char*>(mem), size);
  g_free(mem);
  return out;
}

const char* kPlaceholderPage =
    "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
    "    <title>Ferrolanth</title>\n  </head>\n  <body>\n"
    "    <p>The page has not been built: run \"npm run build\", then build the program again.</p>\n"
    "  </body>\n</html>\n";

struct Asset {
  std::string path, mime, bytes;
};

std::vector<Asset> collect_assets(const fs::path& dist) {
  std::vector<Asset> assets;
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      std::string rel = "/" + fs::relative(entry.path(), dist).generic_string();
      assets.push_back({rel, mime_for(entry.path()), read_file(entry.path())});
    }
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  if (std::none_of(assets.begin(), assets.end(), [](const Asset& a) { return a.path == "/index.html"; }))
    assets.insert(assets.begin(), {"/index.html", "text/html", kPlaceholderPage});
  return assets;
}

std::string text(const Json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) die(std::string("configuration: missing text \"") + key + "\"");
  return j[key].get<std::string>();
}

std::string list_of(const std::string& name, const std::vector<std::string>& items) {
  if (items.empty()) return "constexpr std::span<const std::string_view> " + name + ";\n";
  std::string out = "constexpr std::string_view " + name + "[] = {";
  for (const auto& i : items) out += sv(i) + ", ";
  return out + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: ferrolanth_context_gen CONFIG BRIDGE_JS OPENER_JS OUTPUT [--dev]");
  if (VIPS_INIT(argv[0])) die("libvips failed to start");
  const fs::path config_path = argv[1];
  const bool dev = argc > 5 && std::string_view(argv[5]) == "--dev";
  const fs::path config_dir = config_path.parent_path();

  Json conf;
  try {
    conf = Json::parse(read_file(config_path));
  } catch (const Json::exception& e) {
    die("configuration: " + std::string(e.what()));
  }
  const std::string bridge = read_file(argv[2]);
  const std::string opener = read_file(argv[3]);
  const Json& build = conf.at("build");
  const Json& app = conf.at("app");
  const Json& security = app.at("security");

  std::ostringstream o;
  o << "// Generated by ferrolanth_context_gen from " << config_path.filename().string() << ": do not edit.\n"
    << "#include \"shell/context.hpp\"\n\nnamespace ferrolanth {\nnamespace {\n\n";

  const std::vector<Asset> assets = collect_assets(config_dir / text(build, "frontendDist"));
  for (std::size_t i = 0; i < assets.size(); ++i)
    o << "constexpr char kAsset" << i << "[] =\n    " << literal(assets[i].bytes) << ";\n";
  o << "constexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    o << "    {" << sv(assets[i].path) << ", " << sv(assets[i].mime) << ", std::string_view(kAsset" << i << ", "
      << assets[i].bytes.size() << ")},\n";
  o << "};\n\n";

  o << "constexpr WindowData kWindows[] = {\n";
  for (const Json& w : app.at("windows"))
    o << "    {" << sv(text(w, "label")) << ", " << sv(text(w, "title")) << ", " << sv(text(w, "url")) << ", "
      << w.at("width").get<int>() << ", " << w.at("height").get<int>() << ", "
      << (w.value("dragDropEnabled", true) ? "true" : "false") << "},\n";
  o << "};\n\n";

  o << "constexpr CspData kCsp[] = {\n";
  for (const auto& [directive, sources] : security.at("csp").items())
    o << "    {" << sv(directive) << ", " << sv(sources.get<std::string>()) << "},\n";
  o << "};\n\n";

  o << list_of("kBundleIcons", conf.at("bundle").at("icon").get<std::vector<std::string>>());

  std::size_t n = 0;
  std::string caps = "constexpr CapabilityData kCapabilities[] = {\n";
  for (const Json& c : security.at("capabilities")) {
    const std::string w = "kCapWindows" + std::to_string(n), p = "kCapPermissions" + std::to_string(n);
    o << list_of(w, c.at("windows").get<std::vector<std::string>>());
    o << list_of(p, c.at("permissions").get<std::vector<std::string>>());
    caps += "    {" + sv(text(c, "identifier")) + ", " + sv(c.value("description", "")) + ", " + w + ", " + p + "},\n";
    ++n;
  }
  o << caps << "};\n\n";

  const fs::path icon_path = config_dir / text(conf.at("bundle"), "windowIcon");
  o << "constexpr char kWindowIcon[] =\n    " << literal(icon_rgba(icon_path)) << ";\n\n";

  o << "}  // namespace\n\nconst ContextData& generated_context_data() {\n"
    << "  static constexpr ContextData kData{\n"
    << "      " << sv(text(conf, "productName")) << ",\n"
    << "      " << sv(text(conf, "version")) << ",\n"
    << "      " << sv(text(conf, "identifier")) << ",\n"
    << "      " << sv(text(conf, "description")) << ",\n"
    << "      " << sv(text(conf, "packageName")) << ",\n"
    << "      " << sv(dev ? text(build, "devUrl") : std::string()) << ",\n"
    << "      kWindows, kCsp, kBundleIcons, kCapabilities, kAssets,\n"
    << "      std::string_view(kWindowIcon, " << 32 * 32 * 4 << "),\n"
    << "      " << sv(bridge) << ",\n"
    << "      " << sv(opener) << ",\n"
    << "      " << sv("'sha256-" + sha256_base64(bridge) + "'") << ",\n"
    << "  };\n  return kData;\n}\n\n}  // namespace ferrolanth\n";

  const fs::path out_path = argv[4];
  const std::string generated = o.str();
  std::error_code ec;
  if (fs::exists(out_path, ec) && read_file(out_path) == generated) return 0;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << generated;
  out.close();  // a failed final flush (a full disk) must fail the build, not leave a cut source
  if (!out) die("cannot write " + out_path.string());
  vips_shutdown();
  return 0;
}
