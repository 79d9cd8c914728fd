// Build-time generator of the application context's data: reads the configuration document, the
// capability files, the command list and the front end's build output, and writes a C++ source
// with the configuration, the generated permission manifest, the resolved per-window permission
// table, the table of built-in files (Brotli bodies in one blob) and the script hashes.
//
// gen_app_context <config.json> <capabilities dir> <icon.png> <updates base> <pubkey> <out dir>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const std::vector<std::string> kCommands = {
#define VA_COMMAND(name, kind, rule) #name,
#include "app/command_list.inc"
#undef VA_COMMAND
};

const std::vector<std::string> kShellCommands = {
#define VA_SHELL_COMMAND(name) #name,
#include "shell/shell_commands.inc"
#undef VA_SHELL_COMMAND
};

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "gen_app_context: " << msg << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_if_changed(const fs::path& p, const std::string& data) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (ss.str() == data) return;
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) die("cannot write " + p.string());
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// A C++ string literal for any bytes.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string sha256_b64(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof(b64), digest, sizeof(digest), sodium_base64_VARIANT_ORIGINAL);
  return std::string("sha256-") + b64;
}

std::string brotli(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(out_size);
  return out;
}

// The contents of every inline <script> (one without a src attribute) and <style> element.
std::vector<std::string> inline_blocks(const std::string& html) {
  std::vector<std::string> blocks;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* tag : {"script", "style"}) {
    std::string open = std::string("<") + tag;
    std::string close = std::string("</") + tag;
    size_t pos = 0;
    while ((pos = lower.find(open, pos)) != std::string::npos) {
      size_t gt = lower.find('>', pos);
      if (gt == std::string::npos) break;
      std::string attrs = lower.substr(pos + open.size(), gt - pos - open.size());
      size_t end = lower.find(close, gt);
      if (end == std::string::npos) break;
      bool external = std::string(tag) == "script" && attrs.find("src=") != std::string::npos;
      if (!external) blocks.push_back(html.substr(gt + 1, end - gt - 1));
      pos = end;
    }
  }
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) die("usage: gen_app_context <config.json> <capabilities dir> <icon.png> <updates base> <pubkey> <out dir>");
  if (sodium_init() < 0) die("libsodium failed to start");
  fs::path config_path = argv[1];
  fs::path caps_dir = argv[2];
  fs::path icon_path = argv[3];
  std::string updates_base = argv[4];
  std::string pubkey = argv[5];
  fs::path out_dir = argv[6];
  fs::create_directories(out_dir);

  // The configuration document, with the build settings put in.
  std::string config_text = read_file(config_path);
  config_text = replace_all(config_text, "@UPDATES_BASE@", updates_base);
  config_text = replace_all(config_text, "@UPDATER_PUBKEY@", pubkey);
  ordered_json config = ordered_json::parse(config_text);

  // The program's manifest: an allow and a deny permission per command, by identifier.
  std::map<std::string, std::string> allow_to_command;
  ordered_json manifest = ordered_json::array();
  {
    std::map<std::string, ordered_json> perms;
    for (const auto& c : kCommands) {
      perms["allow-" + dashed(c)] = {{"identifier", "allow-" + dashed(c)}, {"commands", {{"allow", {c}}, {"deny", ordered_json::array()}}}};
      perms["deny-" + dashed(c)] = {{"identifier", "deny-" + dashed(c)}, {"commands", {{"allow", ordered_json::array()}, {"deny", {c}}}}};
      allow_to_command["app:allow-" + dashed(c)] = c;
    }
    for (auto& [id, p] : perms) manifest.push_back(p);
  }
  for (const auto& c : kShellCommands) allow_to_command["shell:allow-" + dashed(c)] = "shell:" + c;

  // Capabilities, read in the order of their file names, resolved into command -> labels.
  std::vector<fs::path> cap_files;
  for (const auto& e : fs::directory_iterator(caps_dir)) {
    if (e.path().extension() == ".json") cap_files.push_back(e.path());
  }
  std::sort(cap_files.begin(), cap_files.end());
  std::map<std::string, std::vector<std::string>> acl;
  for (const auto& f : cap_files) {
    auto cap = nlohmann::json::parse(read_file(f));
    if (!cap.value("local", false)) die(f.string() + ": only capabilities for local pages are allowed");
    auto windows = cap.at("windows").get<std::vector<std::string>>();
    for (const auto& w : windows) {
      if (w.find_first_of("*?,") != std::string::npos) die(f.string() + ": window labels must be literal");
    }
    for (const auto& perm : cap.at("permissions").get<std::vector<std::string>>()) {
      std::vector<std::string> commands;
      if (perm == "app:allow-*") {
        commands = kCommands;
      } else {
        auto it = allow_to_command.find(perm);
        if (it == allow_to_command.end()) die(f.string() + ": unknown permission " + perm);
        commands.push_back(it->second);
      }
      for (const auto& c : commands) {
        auto& labels = acl[c];
        for (const auto& w : windows) {
          if (std::find(labels.begin(), labels.end(), w) == labels.end()) labels.push_back(w);
        }
      }
    }
  }

  // The built-in files: the front end's build output named by the configuration document.
  fs::path dist = config_path.parent_path() / config["build"]["frontendDist"].get<std::string>();
  std::vector<std::pair<std::string, fs::path>> files;
  if (fs::exists(dist / "index.html")) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      std::string rel = "/" + fs::relative(e.path(), dist).generic_string();
      files.emplace_back(rel, e.path());
    }
  } else {
    std::cerr << "gen_app_context: warning: " << dist.string()
              << " has no index.html; run `npm run build` in web/ first. The program will have no pages.\n";
  }
  std::sort(files.begin(), files.end());

  std::string blob;
  std::map<std::string, uint32_t> body_offsets;  // identical bodies are stored once
  std::ostringstream assets;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  for (const auto& [rel, path] : files) {
    std::string raw = read_file(path);
    std::string body = brotli(raw);
    uint32_t offset;
    auto it = body_offsets.find(body);
    if (it != body_offsets.end()) {
      offset = it->second;
    } else {
      offset = static_cast<uint32_t>(blob.size());
      body_offsets.emplace(body, offset);
      blob += body;
    }
    assets << "    {" << literal(rel) << ", " << offset << "u, " << body.size() << "u, " << raw.size() << "u},\n";
    if (path.extension() == ".js" || path.extension() == ".mjs") script_hashes.push_back(sha256_b64(raw));
    if (path.extension() == ".html") {
      std::vector<std::string> hashes;
      for (const auto& block : inline_blocks(raw)) hashes.push_back(sha256_b64(block));
      page_hashes.emplace_back(rel, hashes);
    }
  }
  std::sort(script_hashes.begin(), script_hashes.end());
  if (blob.empty()) blob.push_back('\0');  // the blob symbol needs at least one byte
  write_if_changed(out_dir / "assets.bin", blob);

  std::ostringstream cpp;
  cpp << "// Generated by tools/gen_app_context.cpp; do not edit.\n"
      << "#include \"shell/context_data.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.global va_gen_assets_blob\\nva_gen_assets_blob:\\n.incbin \\\""
      << (fs::absolute(out_dir) / "assets.bin").string() << "\\\"\\n"
      << ".balign 16\\n.global va_gen_icon_png\\nva_gen_icon_png:\\n.incbin \\\"" << fs::absolute(icon_path).string()
      << "\\\"\\n.global va_gen_icon_png_end\\nva_gen_icon_png_end:\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char va_gen_assets_blob[];\n"
      << "extern \"C\" const unsigned char va_gen_icon_png[];\n"
      << "extern \"C\" const unsigned char va_gen_icon_png_end[];\n\n"
      << "namespace va::shell::generated {\n\n";
  cpp << "const char kConfigJson[] = " << literal(config.dump()) << ";\n";
  cpp << "const char kManifestJson[] = " << literal(manifest.dump()) << ";\n\n";
  cpp << "const AclEntry kAcl[] = {\n";
  for (const auto& [cmd, labels] : acl) {
    std::string joined;
    for (const auto& l : labels) joined += (joined.empty() ? "" : ",") + l;
    cpp << "    {" << literal(cmd) << ", " << literal(joined) << "},\n";
  }
  if (acl.empty()) cpp << "    {\"\", \"\"},\n";
  cpp << "};\nconst size_t kAclCount = " << acl.size() << ";\n\n";
  cpp << "const AssetEntry kAssets[] = {\n" << assets.str();
  if (files.empty()) cpp << "    {\"\", 0u, 0u, 0u},\n";
  cpp << "};\nconst size_t kAssetCount = " << files.size() << ";\n\n";
  cpp << "const char* const kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) cpp << "    " << literal(h) << ",\n";
  if (script_hashes.empty()) cpp << "    \"\",\n";
  cpp << "};\nconst size_t kScriptHashCount = " << script_hashes.size() << ";\n\n";
  for (size_t i = 0; i < page_hashes.size(); ++i) {
    cpp << "static const char* const kPage" << i << "[] = {";
    for (const auto& h : page_hashes[i].second) cpp << literal(h) << ", ";
    cpp << "\"\"};\n";
  }
  cpp << "const PageHashes kPageHashes[] = {\n";
  for (size_t i = 0; i < page_hashes.size(); ++i)
    cpp << "    {" << literal(page_hashes[i].first) << ", kPage" << i << ", " << page_hashes[i].second.size() << "},\n";
  if (page_hashes.empty()) cpp << "    {\"\", nullptr, 0},\n";
  cpp << "};\nconst size_t kPageHashCount = " << page_hashes.size() << ";\n\n";
  cpp << "const unsigned char* assets_blob() { return va_gen_assets_blob; }\n"
      << "const unsigned char* icon_png() { return va_gen_icon_png; }\n"
      << "size_t icon_png_size() { return static_cast<size_t>(va_gen_icon_png_end - va_gen_icon_png); }\n\n"
      << "}  // namespace va::shell::generated\n";
  write_if_changed(out_dir / "app_context_data.cpp", cpp.str());
  return 0;
}
