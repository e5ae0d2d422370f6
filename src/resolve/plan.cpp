/*
 * Reads requests from JSON and writes requests and plans back to it. Reading looks each key up in
 * a table and picks the target member by the key's position, so a table and its dispatch must
 * change together. Writing chains calls on an ObjectWriter, where the choice between Field, Omit
 * and Put settles whether an empty value still appears; the lists inside plans and choices go
 * through array.
 */
#include "resolve/plan.h"

namespace vexlar {

namespace {

// Position 0 is read into ID and any other into Version, so a third key would need its own branch
// in DecodeJSON.
constexpr std::string_view kInstallReqKeys[] = {"id", "version"};
// The order is the case numbering in DecodeJSON below: "choices" is sixth, so it arrives as 5. Add
// new keys at the end, since one put in the middle would send every later key to the wrong member.
constexpr std::string_view kRequestKeys[] = {"install", "remove",          "upgrade",   "reinstall", "optional",
                                             "choices", "remove_unneeded", "overwrite", "auto",      "asked",
                                             "replace", "disable",         "enable",    "only",
                                             "accept_lost_vessels", "releases"};

// Lists written as [] even when empty.
template <class T>
json::Ordered array(const std::vector<T>& v) {
  // Starting from an explicit array is what makes an empty vector come out as [].
  json::Ordered a = json::Ordered::array();
  for (const auto& x : v) a.push_back(json::Value(x));
  return a;
}

}  // namespace

bool DecodeJSON(json::od::value v, InstallReq& r, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kInstallReqKeys, ctx, [&](int idx, json::od::value val) {
    return idx == 0 ? json::Read(val, r.ID, ctx, "id") : json::Read(val, r.Version, ctx, "version");
  });
}

bool DecodeJSON(json::od::value v, Request& r, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kRequestKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, r.Install, ctx, "install");
      case 1: return json::Read(val, r.Remove, ctx, "remove");
      case 2: return json::Read(val, r.Upgrade, ctx, "upgrade");
      case 3: return json::Read(val, r.Reinstall, ctx, "reinstall");
      case 4: return json::Read(val, r.Optional, ctx, "optional");
      case 5: return json::Read(val, r.Choices, ctx, "choices");
      // A missing key leaves the optional unset, which removeUnneeded() takes as true; only an
      // explicit false turns it off.
      case 6: return json::Read(val, r.RemoveUnneeded, ctx, "remove_unneeded");
      case 7: return json::Read(val, r.Overwrite, ctx, "overwrite");
      case 8: return json::Read(val, r.Auto, ctx, "auto");
      case 9: return json::Read(val, r.Asked, ctx, "asked");
      case 10: return json::Read(val, r.Replace, ctx, "replace");
      case 11: return json::Read(val, r.Disable, ctx, "disable");
      case 12: return json::Read(val, r.Enable, ctx, "enable");
      case 13: return json::Read(val, r.Only, ctx, "only");
      case 14: return json::Read(val, r.AcceptLost, ctx, "accept_lost_vessels");
      // Takes index 15, "releases", and anything beyond it, so a key appended to the table without
      // a case of its own would be read into Releases.
      default: return json::Read(val, r.Releases, ctx, "releases");
    }
  });
}

json::Ordered ToJSON(const InstallReq& r) {
  // The id is written in any case, the version only when one was named, as an empty one asks for
  // the newest that suits.
  return json::ObjectWriter().Field("id", r.ID).Omit("version", r.Version).Done();
}

json::Ordered ToJSON(const Request& r) {
  // The order here differs from the key table, with "replace" right after "reinstall"; that does
  // no harm, because reading goes by key.
  return json::ObjectWriter()
      .Omit("install", r.Install)
      .Omit("remove", r.Remove)
      .Omit("upgrade", r.Upgrade)
      .Omit("reinstall", r.Reinstall)
      .Omit("replace", r.Replace)
      .Omit("disable", r.Disable)
      .Omit("enable", r.Enable)
      .Omit("only", r.Only)
      .Omit("optional", r.Optional)
      .Omit("choices", r.Choices)
      .Omit("remove_unneeded", r.RemoveUnneeded)
      .Omit("overwrite", r.Overwrite)
      .Omit("auto", r.Auto)
      .Omit("asked", r.Asked)
      .Omit("accept_lost_vessels", r.AcceptLost)
      .Omit("releases", r.Releases)
      .Done();
}

json::Ordered ToJSON(const PlanItem& i) {
  // Module, suppressRecs and Counterpart stay out of the output; Module is only a pointer into the
  // index or registry the plan was made from.
  return json::ObjectWriter()
      .Field("id", i.ID)
      .Field("name", i.Name)
      .Field("action", i.Action)
      .Omit("version", i.Version)
      .Omit("from_version", i.FromVersion)
      .Field("reason", i.Reason)
      .Omit("by", i.By)
      .Field("optional", i.Optional)
      .Field("selected", i.Selected)
      .Omit("size", i.Size)
      .Omit("host", i.Host)
      .Omit("cached", i.Cached)
      .Omit("abstract", i.Abstract)
      .Omit("note", i.Note)
      .Done();
}

json::Ordered ToJSON(const ChoiceCandidate& c) {
  return json::ObjectWriter()
      .Field("id", c.ID)
      .Field("name", c.Name)
      .Field("abstract", c.Abstract)
      .Field("downloads", c.Downloads)
      .Done();
}

json::Ordered ToJSON(const Choice& c) {
  // Candidates go through array, so a reader gets a list even when there are none.
  return json::ObjectWriter()
      .Field("key", c.Key)
      .Field("label", c.Label)
      .Field("by", c.By)
      .Omit("help", c.Help)
      .Put("candidates", array(c.Candidates))
      .Field("chosen", c.Chosen)
      .Done();
}

json::Ordered ToJSON(const Plan& p) {
  // A plan without trouble still carries "problems": [] and "warnings": [], while lost_vessels
  // appears only when filled. Untick is not written.
  return json::ObjectWriter()
      .Put("items", array(p.Items))
      .Put("choices", array(p.Choices))
      .Put("problems", array(p.Problems))
      .Put("warnings", array(p.Warnings))
      .Omit("lost_vessels", p.LostVessels)
      .Field("download_bytes", p.Download)
      .Field("ready", p.Ready)
      .Done();
}

}  // namespace vexlar
