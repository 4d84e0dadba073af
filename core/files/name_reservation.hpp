#pragma once
// Names reserved in a shared folder: a writer that is to publish files under a name part (an
// export's "{job}_{preset}") takes it first by the exclusive creation of a reservation file in
// that folder, ".tessaran-name.{part}", which no other writer of any process, mount or machine can
// create again while it is there. The reservation is a lease (station_lease.hpp): its writer keeps
// renewing its content while it holds it and removes it once its files are out (or dropped).
// A reservation whose writer is gone is removed before a name is chosen, so that a writer started
// again after a crash takes the very name it would have had: of this PID namespace, judged at once
// by its pid (and one of this very process that this process does not hold is a dead container's
// that had the same pid); of another namespace or machine, by its lease. docs/folders.md tells the
// rules as a whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/files/station_lease.hpp"

namespace tq::files {

/// The prefix of reservation files.
inline constexpr std::string_view kReservationPrefix = ".tessaran-name.";

/// One name part held in a folder, for as long as the object lives (then removed).
class NameReservation {
 public:
  NameReservation() = default;
  NameReservation(NameReservation&& other) noexcept;
  NameReservation& operator=(NameReservation&& other) noexcept;
  NameReservation(const NameReservation&) = delete;
  NameReservation& operator=(const NameReservation&) = delete;
  ~NameReservation();

  /// Whether a name part is held.
  bool held() const { return keeper_ != nullptr; }
  /// Gives the name up now (the reservation file goes, when it is still this one's).
  void release();

 private:
  friend std::expected<NameReservation, int> reserve_name(const std::filesystem::path&, std::string_view,
                                                          LeaseKeeper&, LeaseObserver&);
  std::filesystem::path folder_;
  std::string file_;
  std::uint64_t id_ = 0;  // its number in the keeper
  LeaseKeeper* keeper_ = nullptr;
};

/// The reservation file's name for a name part (cut to fit a file name).
std::string reservation_file_name(std::string_view part);

/// Reserves `part` in `folder`, kept renewed by `keeper`; a reservation there whose writer is gone
/// (judged with `observer` when it is of another namespace or machine) is removed first.
/// EEXIST when another writer holds it that lives (its lease was seen renewed, or it is of this
/// namespace and runs); EAGAIN when another namespace's or machine's writer holds it whose lease has
/// neither been seen renewed nor stood still for the lease time yet (ask again later: a writer
/// found gone by its station folder is known gone at once); another error number when it cannot
/// be made.
std::expected<NameReservation, int> reserve_name(const std::filesystem::path& folder, std::string_view part,
                                                 LeaseKeeper& keeper, LeaseObserver& observer);

/// A name chosen in a folder and the reservation of its part there (none held when the folder
/// takes no reservation at all: its writing fails then, and tells why).
struct ReservedName {
  std::string name;
  NameReservation reservation;
};

/// What a choice of a name does with a name whose holder is not known yet to live or be gone
/// (another namespace's or machine's, EAGAIN of `reserve_name`).
enum class UndecidedName {
  Wait,  // the choice stops (EAGAIN), to be made again later, once that holder is judged
  Skip,  // the name counts as taken: the next one is chosen
};

/// The first of `wanted`, "{wanted}-2", "{wanted}-3", ... (`output::distinct_name`) that no other
/// writer holds reserved in `folder` and that `in_use` does not call taken (files of that name
/// there already), with its part (`part_of` the name) reserved there now by `reserve_name`: two
/// writers of any processes, mounts or machines never choose one name, and a name whose writer is
/// gone is taken over by its rules. A name whose part `reserve_name` cannot reserve for another
/// reason than a holder (the folder refuses to be written) is chosen without a reservation.
/// EAGAIN (with `UndecidedName::Wait`) when a holder is not known yet to live or be gone.
std::expected<ReservedName, int> reserve_free_name(const std::filesystem::path& folder, std::string_view wanted,
                                                   const std::function<std::string(std::string_view)>& part_of,
                                                   const std::function<bool(std::string_view)>& in_use,
                                                   LeaseKeeper& keeper, LeaseObserver& observer,
                                                   UndecidedName undecided);

}  // namespace tq::files
